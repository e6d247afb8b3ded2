/*
 * Builds the words, figures and review lines of the space page from findings, storage figures and
 * cleaning results. The functions keep no state and are handed what they show, the current time
 * included. look() is the table of kinds from which the other texts take titles and descriptions;
 * sizes go through sizeText() and multi-part lines mostly through joined(). reviewLines() flattens
 * a finding into one list in which headings and items alternate, and locked() decides which items
 * findingMeta() leaves out of its count.
 */
#include "app/presentation/space/space_page_texts.h"

#include "app/presentation/theme/velk_icons.h"
#include "app/services/files/local_files_service.h"

#include <QMap>

#include <algorithm>

namespace parvolan::SpacePageTexts {

namespace {

QString sizeText(qint64 bytes) {
    return LocalFilesService::formatSize(bytes);
}

QString joined(const QStringList& parts) {
    return parts.join(QStringLiteral(" · "));
}

// Items by group number (none counts as -1), each group in the finding's order.
QMap<int, QList<SpaceItem>> byGroup(const QList<SpaceItem>& items) {
    // QMap walks its keys in ascending order, so items without a group, under -1, come before
    // group 0.
    QMap<int, QList<SpaceItem>> groups;
    for (const SpaceItem& item : items)
        groups[item.group.value_or(-1)].append(item);
    return groups;
}

} // namespace

// The switch has no default, so a compiler that warns about unhandled enum values can point at a
// kind added without its look.
SpaceKindLook look(SpaceKind kind) {
    switch (kind) {
    case SpaceKind::velkCache:
        return {QStringLiteral("Parvolan cache"), QStringLiteral("Previews Parvolan makes again when needed"),
                QStringLiteral("downloads"), icons::sync};
    case SpaceKind::trash:
        return {QStringLiteral("Trash"), QStringLiteral("Already deleted, still taking room"), QStringLiteral("apps"),
                icons::deleteIcon};
    case SpaceKind::appCaches:
        return {QStringLiteral("Cache of all apps"), QStringLiteral("Apps rebuild their cache as they need it"),
                QStringLiteral("code"), icons::apps};
    case SpaceKind::thumbnails:
        return {QStringLiteral("Gallery thumbnails"), QStringLiteral("Small copies your gallery makes again"),
                QStringLiteral("photos"), icons::image};
    case SpaceKind::installers:
        return {QStringLiteral("Installers"), QStringLiteral("Setup files of apps you already installed"),
                QStringLiteral("archives"), icons::folderZip};
    case SpaceKind::duplicates:
        return {QStringLiteral("Duplicate files"), QStringLiteral("One copy of each stays"), QStringLiteral("received"),
                icons::contentCopy};
    case SpaceKind::whatsapp:
        return {QStringLiteral("WhatsApp media"), QStringLiteral("Seen statuses, copies you sent, old media"),
                QStringLiteral("documents"), icons::photoCamera};
    case SpaceKind::telegram:
        return {QStringLiteral("Telegram downloads"), QStringLiteral("Still in Telegram, downloads again on tap"),
                QStringLiteral("photos"), icons::download};
    case SpaceKind::libraryCaches:
        return {QStringLiteral("App caches"), QStringLiteral("Apps that are closed make these again"),
                QStringLiteral("code"), icons::apps};
    case SpaceKind::developer:
        return {QStringLiteral("Developer files"), QStringLiteral("Builds and caches your tools make again"),
                QStringLiteral("code"), icons::code};
    case SpaceKind::bigFiles:
        return {QStringLiteral("Large files"), QStringLiteral("The biggest files here, worth a look"),
                QStringLiteral("videos"), icons::hardDrive};
    case SpaceKind::oldDownloads:
        return {QStringLiteral("Old downloads"), QStringLiteral("Not opened in three months"),
                QStringLiteral("downloads"), icons::download};
    case SpaceKind::screenshots:
        return {QStringLiteral("Old screenshots"), QStringLiteral("Taken more than a month ago"),
                QStringLiteral("photos"), icons::image};
    case SpaceKind::unusedApps:
        return {QStringLiteral("Apps you don't use"), QStringLiteral("Not opened in two months"),
                QStringLiteral("apps"), icons::apps};
    }
    // Reached only by a value outside the cases above; it gives an empty look.
    return {};
}

// Decides the section a kind lands in: SpacePageModel::quick() lists these, and its look() the
// others except unused apps.
bool isQuick(SpaceKind kind) {
    return kind == SpaceKind::velkCache || kind == SpaceKind::thumbnails || kind == SpaceKind::trash ||
           kind == SpaceKind::appCaches;
}

QString count(qint64 n) {
    // The sign is taken off first, or it would count as a digit: -123456 would come out as
    // "-,123,456".
    QString digits = QString::number(n < 0 ? -n : n);
    // Works from the right, so an inserted comma does not shift the places still to come. 1234567
    // gets commas at 4 and then 1, giving "1,234,567". Stopping at 0 keeps 123 from starting with
    // one.
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, QLatin1Char(','));
    return n < 0 ? QLatin1Char('-') + digits : digits;
}

QString title(const QString& remoteName) {
    return remoteName.isEmpty() ? QStringLiteral("Free up space") : QStringLiteral("Free up space on ") + remoteName;
}

// A running scan wins over the sum that can go, as that sum may still be changing.
QString caption(bool scanning, const std::optional<SpaceProgress>& progress, qint64 canFree,
                const QString& remoteName) {
    if (scanning) {
        // Until a first file is counted, the caption names the device instead of showing "0
        // files".
        if (!progress || progress->files == 0)
            return QStringLiteral("Looking through ") +
                   (remoteName.isEmpty() ? QStringLiteral("your computer") : remoteName) + QStringLiteral("…");
        return progress->step + QStringLiteral(" · ") + count(progress->files) + QStringLiteral(" files");
    }
    if (canFree > 0)
        return QStringLiteral("Up to ") + sizeText(canFree) + QStringLiteral(" can go");
    return QStringLiteral("Nothing big to clean right now");
}

Header header(const std::optional<SpaceStorage>& storage, qint64 canFree) {
    Header out;
    out.known = storage.has_value();
    // The check on total avoids a division by zero, and the doubles keep the ratio from being cut
    // to 0. Exactly a tenth free already counts as low: 10 of 100 gives 0.1.
    out.low = storage && storage->total > 0 && double(storage->free) / double(storage->total) <= 0.1;
    const QString freeText = storage ? sizeText(storage->free) : QStringLiteral("—");
    // Splits the text at its last space so number and unit can be styled apart: "12.5 GB" becomes
    // the figure "12.5" and the unit "GB free". The dash for unknown storage has no space, so it
    // is the whole figure and the unit stays empty.
    const qsizetype blank = freeText.lastIndexOf(QLatin1Char(' '));
    out.figure = blank < 0 ? freeText : freeText.left(blank);
    if (blank > 0)
        out.unit = freeText.mid(blank + 1) + QStringLiteral(" free");
    if (storage) {
        out.usedRatio = storage->usedRatio();
        out.usedLine = sizeText(storage->total - storage->free) + QStringLiteral(" of ") + sizeText(storage->total) +
                       QStringLiteral(" used");
        // Low space replaces the percentage; otherwise a ratio of 0.574 reads "57% used".
        out.badge = out.low ? QStringLiteral("Low space")
                            : QString::number(qRound(out.usedRatio * 100)) + QStringLiteral("% used");
    }
    // Stands outside the storage block: what can go may be known while the storage figures are
    // not.
    if (canFree > 0)
        out.canFreeLine = QStringLiteral("Up to ") + sizeText(canFree) + QStringLiteral(" can go");
    return out;
}

// A note takes the place of the size only when there are no bytes to show and exactly one item,
// because one of several notes would not speak for the whole finding. With neither, the title
// stands alone.
QString quickLine(const SpaceFinding& finding) {
    QString size;
    if (finding.bytes() > 0)
        size = sizeText(finding.bytes());
    else if (finding.items.size() == 1 && finding.items.first().note)
        size = *finding.items.first().note;
    const QString name = look(finding.kind).title;
    return size.isEmpty() ? name : joined({name, size});
}

QString quickButton(SpaceKind kind) {
    if (kind == SpaceKind::trash)
        return QStringLiteral("Empty");
    if (kind == SpaceKind::appCaches)
        return QStringLiteral("Clear");
    return QStringLiteral("Clean");
}

QString findingMeta(const SpaceFinding& finding) {
    // Locked items are not counted: three items of which one is noted "Kept" read "2 items".
    const qint64 n = std::count_if(finding.items.cbegin(), finding.items.cend(),
                                   [](const SpaceItem& item) { return !locked(item); });
    QStringList parts{count(n) + QLatin1Char(' ') +
                      (finding.kind == SpaceKind::unusedApps ? QStringLiteral("app") : QStringLiteral("item")) +
                      (n == 1 ? QString() : QStringLiteral("s"))};
    const qint64 picked = finding.pickedBytes();
    // Told only for a partial choice. With nothing or everything ticked the extra figure would add
    // nothing.
    if (picked > 0 && picked < finding.bytes())
        parts << sizeText(picked) + QStringLiteral(" ticked");
    parts << look(finding.kind).description;
    return joined(parts);
}

Outcome quickOutcome(SpaceKind kind, const SpaceCleaned& result, bool thisComputer) {
    // Only a cleaning that removed nothing counts as failed. If some items went and others did
    // not, the outcome is still told as a success.
    if (!result.failed.isEmpty() && result.gone.isEmpty()) {
        // The desktop's Trash either empties or it does not; there is no permission to point at.
        if (kind == SpaceKind::trash && thisComputer)
            return {QStringLiteral("Could not empty the Trash"), true};
        return {QStringLiteral("Could not clean it"), true};
    }
    // Items can go without freeing a measured byte, and "0 freed" would read like a failure, so
    // this case says "Cleaned".
    return {result.freed > 0 ? sizeText(result.freed) + QStringLiteral(" freed") : QStringLiteral("Cleaned"), false};
}

QString emptyTrashText(qint64 bytes) {
    // An unknown or zero size leaves the figure out.
    if (bytes > 0)
        return sizeText(bytes) + QStringLiteral(" goes for good. This can't be undone.");
    return QStringLiteral("Everything in it goes for good. This can't be undone.");
}

// A line is either a heading, with text and no item, or an item with empty text; readers tell them
// apart by that.
QList<ReviewLine> reviewLines(const std::optional<SpaceFinding>& finding) {
    QList<ReviewLine> lines;
    if (!finding)
        return lines;
    // Comes before the test for named groups, because duplicates are headed by their number and
    // size, not by a name.
    if (finding->kind == SpaceKind::duplicates) {
        QList<QList<SpaceItem>> groups = byGroup(finding->items).values();
        // Largest copies first; groups of equal size keep their number order.
        std::stable_sort(groups.begin(), groups.end(), [](const QList<SpaceItem>& a, const QList<SpaceItem>& b) {
            // byGroup() creates a list only when it adds an item, so first() has one to read in
            // each group.
            return a.first().size > b.first().size;
        });
        for (const QList<SpaceItem>& group : groups) {
            // The size of the first copy stands for all of them: three files of 2 MB are headed by
            // their number and the size of one, not by the sum.
            lines.append({QString::number(group.size()) + QStringLiteral(" copies · ") +
                              sizeText(group.first().size) + QStringLiteral(" each"),
                          std::nullopt});
            for (const SpaceItem& item : group)
                lines.append({QString(), item});
        }
        return lines;
    }
    if (!finding->groups.isEmpty()) {
        const QMap<int, QList<SpaceItem>> groups = byGroup(finding->items);
        for (auto group = groups.cbegin(); group != groups.cend(); ++group) {
            // A copy, because the map is const and the items are sorted below.
            QList<SpaceItem> items = group.value();
            qint64 sum = 0;
            for (const SpaceItem& item : items)
                sum += item.size;
            // A group number without a name in the finding, such as the -1 of ungrouped items, is
            // headed "Other".
            lines.append({joined({finding->groups.value(group.key(), QStringLiteral("Other")), sizeText(sum)}),
                          std::nullopt});
            // Largest first within the group; the groups themselves stay in number order.
            std::stable_sort(items.begin(), items.end(),
                             [](const SpaceItem& a, const SpaceItem& b) { return a.size > b.size; });
            for (const SpaceItem& item : items)
                lines.append({QString(), item});
        }
        return lines;
    }
    // Without groups there are no headings, and the finding's own order is kept.
    for (const SpaceItem& item : finding->items)
        lines.append({QString(), item});
    return lines;
}

QString reviewSubtitle(SpaceKind kind, const std::optional<SpaceFinding>& finding) {
    // A missing finding and one emptied by cleaning read alike.
    if (!finding || finding->items.isEmpty())
        return QStringLiteral("All clean");
    if (kind == SpaceKind::unusedApps)
        return QStringLiteral("Remove what you don't need · ") + sizeText(finding->bytes());
    return joined({look(kind).description, sizeText(finding->bytes())});
}

QString itemName(const SpaceItem& item) {
    if (item.label)
        return *item.label;
    // The last part of the path that is not empty, so a folder with a closing slash still has a
    // name: "/data/cache/" gives "cache".
    return item.path.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty);
}

QString itemMeta(const SpaceItem& item, SpaceKind kind, const QDateTime& now) {
    QStringList parts{sizeText(item.size)};
    // A time at or before the epoch is taken as unknown, since it would show as an age of decades.
    // Unused apps show no age from this field at all.
    if (kind != SpaceKind::unusedApps && item.modified.isValid() && item.modified.toMSecsSinceEpoch() > 0)
        parts << spaceAge(item.modified, now);
    if (item.note)
        parts << *item.note;
    return joined(parts);
}

bool locked(const SpaceItem& item) {
    // Matches the exact word, so a change to the note's wording where items are made must be made
    // here too. An item without a note compares unequal and is not locked.
    return item.note == QStringLiteral("Kept");
}

// The freed size is told even when some items failed, as the rest are gone: two failures add "2
// could not be deleted" and turn the outcome into a warning.
Outcome deleteOutcome(const SpaceCleaned& result) {
    const QString freed = sizeText(result.freed) + QStringLiteral(" freed");
    if (!result.failed.isEmpty())
        return {freed + QStringLiteral(" · ") + QString::number(result.failed.size()) +
                    QStringLiteral(" could not be deleted"),
                true};
    return {freed, false};
}

QString deleteTitle(qsizetype count) {
    // The second arg() fills the plural ending: 1 gives "Delete 1 item?", while 0 and 3 give
    // "items".
    return QStringLiteral("Delete %1 item%2?").arg(count).arg(count == 1 ? QString() : QStringLiteral("s"));
}

QString deleteText(qint64 bytes) {
    return sizeText(bytes) + QStringLiteral(" goes for good, not to the Trash. This can't be undone.");
}

} // namespace parvolan::SpacePageTexts
