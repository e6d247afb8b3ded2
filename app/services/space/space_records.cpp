/*
 * Turns the records of the disk-space feature into names, sums, folder sets and readable ages. One
 * table serves both directions between a kind and the name devices exchange. A finding's byte
 * counts come from its items unless it carries a total, and a plan derives from its root the
 * folders that must stay. Values that arrive loosely typed, such as application maps, are checked
 * field by field and give nothing or a default when they do not fit.
 */
#include "app/services/space/space_records.h"

#include "app/core/fs/paths.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>

namespace parvolan {

namespace {

struct KindName {
    SpaceKind kind;
    const char* name;
};

// A kind added to the enum without a row here still compiles, but then has an empty name and
// cannot be read back from a peer. Changing a name breaks the exchange with devices that use the
// old one.
constexpr std::array<KindName, 14> kKindNames{{
    {SpaceKind::velkCache, "velkCache"},
    {SpaceKind::trash, "trash"},
    {SpaceKind::appCaches, "appCaches"},
    {SpaceKind::thumbnails, "thumbnails"},
    {SpaceKind::installers, "installers"},
    {SpaceKind::duplicates, "duplicates"},
    {SpaceKind::whatsapp, "whatsapp"},
    {SpaceKind::telegram, "telegram"},
    {SpaceKind::libraryCaches, "libraryCaches"},
    {SpaceKind::developer, "developer"},
    {SpaceKind::bigFiles, "bigFiles"},
    {SpaceKind::oldDownloads, "oldDownloads"},
    {SpaceKind::screenshots, "screenshots"},
    {SpaceKind::unusedApps, "unusedApps"},
}};

// Folders under the root that hold a person's own things, on a computer or a phone.
const QStringList kMainFolders{
    QStringLiteral("Android"),   QStringLiteral("Android/media"), QStringLiteral("DCIM"),
    QStringLiteral("Download"),  QStringLiteral("Downloads"),     QStringLiteral("Documents"),
    QStringLiteral("Desktop"),   QStringLiteral("Movies"),        QStringLiteral("Music"),
    QStringLiteral("Pictures"),  QStringLiteral("WhatsApp"),      QStringLiteral("Telegram"),
    QStringLiteral("Library"),   QStringLiteral("Library/Caches"), QStringLiteral("Library/Developer"),
};

// The ticks on single items do not matter for these kinds: pickedBytes counts the whole finding.
bool cleanedWhole(SpaceKind kind) {
    return kind == SpaceKind::velkCache || kind == SpaceKind::thumbnails || kind == SpaceKind::trash;
}

} // namespace

QString spaceKindName(SpaceKind kind) {
    for (const KindName& entry : kKindNames)
        if (entry.kind == kind)
            return QString::fromLatin1(entry.name);
    return {};
}

// The match is exact and case-sensitive, so "trash" is found and "Trash" gives nothing.
std::optional<SpaceKind> spaceKindFromName(const QString& name) {
    for (const KindName& entry : kKindNames)
        if (name == QLatin1String(entry.name))
            return entry.kind;
    return std::nullopt;
}

bool isPhoneOnlyKind(SpaceKind kind) {
    return kind == SpaceKind::appCaches || kind == SpaceKind::unusedApps;
}

// A total wins even when it is 0; the items are summed only when there is none.
qint64 SpaceFinding::bytes() const {
    if (total)
        return *total;
    qint64 sum = 0;
    for (const SpaceItem& item : items)
        sum += item.size;
    return sum;
}

// With two unpicked items of 10 and 5 bytes, a velkCache finding gives 15 and an installers
// finding gives 0.
qint64 SpaceFinding::pickedBytes() const {
    if (cleanedWhole(kind))
        return bytes();
    qint64 sum = 0;
    for (const SpaceItem& item : items)
        if (item.picked)
            sum += item.size;
    return sum;
}

SpaceFinding SpaceFinding::without(const QSet<QString>& gone) const {
    // A finding that had a total keeps one, set to 0, while one without goes on summing its
    // remaining items. The group names are copied whole, even when a group loses its last item.
    SpaceFinding left{kind, {}, total ? std::optional<qint64>(0) : std::nullopt, groups};
    for (const SpaceItem& item : items)
        if (!gone.contains(item.path))
            left.items.append(item);
    return left;
}

// Membership is by exact path: with the root "/home/u" the set holds "/home/u/Documents" but none
// of the files inside it.
QSet<QString> SpacePlan::keep() const {
    QSet<QString> kept{paths::normalised(root), paths::normalised(downloads)};
    for (const QString& cache : ownCaches)
        kept.insert(paths::normalised(cache));
    for (const QString& folder : kMainFolders)
        kept.insert(paths::normalised(root + QLatin1Char('/') + folder));
    return kept;
}

double SpaceStorage::usedRatio() const {
    if (total <= 0)
        return 0;
    // The clamp covers figures that do not fit together: 200 total with 50 free gives 0.75, while
    // 250 free would give -0.25 and becomes 0.
    return std::clamp(static_cast<double>(total - free) / static_cast<double>(total), 0.0, 1.0);
}

std::optional<SpaceApp> SpaceApp::fromMap(const QVariant& value) {
    if (value.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap map = value.toMap();
    const QVariant package = map.value(QStringLiteral("package"));
    if (package.typeId() != QMetaType::QString)
        return std::nullopt;
    SpaceApp app;
    app.package = package.toString();
    const QVariant name = map.value(QStringLiteral("name"));
    app.name = name.typeId() == QMetaType::QString ? name.toString() : app.package;
    bool number = false;
    // Numeric text converts too; a missing or unconvertible value sets the flag to false and
    // counts as 0 bytes.
    const qint64 bytes = map.value(QStringLiteral("bytes")).toLongLong(&number);
    app.bytes = number ? bytes : 0;
    const qint64 lastUsed = map.value(QStringLiteral("lastUsed")).toLongLong(&number);
    // Zero and negative times mean no known last use, so the field stays empty instead of showing
    // 1970.
    if (number && lastUsed > 0)
        app.lastUsed = QDateTime::fromMSecsSinceEpoch(lastUsed);
    const QVariant icon = map.value(QStringLiteral("icon"));
    if (icon.typeId() == QMetaType::QByteArray)
        app.icon = icon.toByteArray();
    return app;
}

// One matching branch anywhere in the text is enough. Word order counts: "phone full" matches,
// "full phone" does not.
bool SpaceWords::wants(const QString& text) {
    // ASCII \b and \s, as the words were written for; the Urdu and Hindi phrases match as text.
    static const QRegularExpression pattern(
        QStringLiteral("\\bjag(a|ah|ha)\\s+(khali|khaali|bana|banao|nikalo|chahiye)"
                       "|\\bspace\\s+(khali|khaali|free|bana|banao|nikalo|clean)"
                       "|\\bfree\\s+up\\b"
                       "|\\b(storage|memory|phone|mobile|mac|disk)\\s+(full|bhar|bhari|bhara|khali|khaali|saaf|saf|clean)"
                       "|\\b(clean|clear)\\s+(up\\s+)?(storage|space|phone|mac|disk|junk|cache)"
                       "|\\bcache\\s+(saaf|saf|clear|khali|khaali|delete)"
                       "|\\b(safai|safaai|kachra|junk)\\b"
                       "|\\b(low|no)\\s+(storage|space)\\b"
                       "|\u062C\u06AF\u06C1 \u062E\u0627\u0644\u06CC"
                       "|\u0627\u0633\u0679\u0648\u0631\u06CC\u062C"
                       "|\u091C\u0917\u0939 \u0916\u093E\u0932\u0940"
                       "|\u0938\u094D\u091F\u094B\u0930\u0947\u091C"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern.match(text.toLower()).hasMatch();
}

QString spaceAge(const QDateTime& when, const QDateTime& now) {
    // Whole days, truncated toward zero: a time later today or in the future is "today".
    const qint64 days = when.msecsTo(now) / (24LL * 3600 * 1000);
    if (days < 1)
        return QStringLiteral("today");
    // Days are spans of 24 hours, not calendar dates: 23 hours ago is "today" even across
    // midnight, 25 hours ago is "yesterday".
    if (days < 2)
        return QStringLiteral("yesterday");
    if (days < 30)
        return QStringLiteral("%1 days ago").arg(days);
    if (days < 365) {
        // Months are blocks of 30 days: 59 days give 1, 60 give 2 and 364 give 12.
        const qint64 months = days / 30;
        return months == 1 ? QStringLiteral("1 month ago") : QStringLiteral("%1 months ago").arg(months);
    }
    const qint64 years = days / 365;
    return days < 730 ? QStringLiteral("%1 year ago").arg(years) : QStringLiteral("%1 years ago").arg(years);
}

} // namespace parvolan
