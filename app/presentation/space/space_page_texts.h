#pragma once

#include "app/services/space/space_records.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace parvolan {

// How a kind of finding reads on the space pages: its title, the line under it, the file kind
// whose tint its tile takes and the glyph on that tile.
struct SpaceKindLook {
    QString title;
    QString description;
    QString tint;
    QString icon;
};

// The words and figures of the space pages, worked out from the service's records. Kept apart
// from the pages so that what they say can be checked without a window.
namespace SpacePageTexts {

SpaceKindLook look(SpaceKind kind);
// Kinds cleaned in one tap, as a whole; the rest are looked at item by item.
bool isQuick(SpaceKind kind);

// 12345 gives "12,345".
QString count(qint64 n);

// `remoteName` is empty for this computer.
QString title(const QString& remoteName);
QString caption(bool scanning, const std::optional<SpaceProgress>& progress, qint64 canFree,
                const QString& remoteName);

// The storage card at the top.
struct Header {
    bool known = false;
    // The large figure and, beside it, the unit with " free" (empty when the text has no unit).
    QString figure;
    QString unit;
    QString usedLine;
    double usedRatio = 0;
    bool low = false;
    // "Low space", "<n>% used", or empty while the storage is unknown.
    QString badge;
    QString canFreeLine;
};
Header header(const std::optional<SpaceStorage>& storage, qint64 canFree);

// The first line of a one-tap card: the title with its size, or the only item's note.
QString quickLine(const SpaceFinding& finding);
QString quickButton(SpaceKind kind);
// The line under a "Worth a look" card's title.
QString findingMeta(const SpaceFinding& finding);

// What the one-tap cleaning of `kind` tells when it ends: a success message, a warning when
// nothing went and something failed, or nothing.
struct Outcome {
    QString message;
    bool warning = false;
};
Outcome quickOutcome(SpaceKind kind, const SpaceCleaned& result, bool thisComputer);
// The question before the Trash is emptied.
QString emptyTrashText(qint64 bytes);

// One line of the review list: a heading, or an item.
struct ReviewLine {
    QString heading;
    std::optional<SpaceItem> item;
};
QList<ReviewLine> reviewLines(const std::optional<SpaceFinding>& finding);
QString reviewSubtitle(SpaceKind kind, const std::optional<SpaceFinding>& finding);
QString itemName(const SpaceItem& item);
QString itemMeta(const SpaceItem& item, SpaceKind kind, const QDateTime& now);
// A duplicate group's copy that stays: it can never be ticked.
bool locked(const SpaceItem& item);

// The outcome of deleting `result` from the review page.
Outcome deleteOutcome(const SpaceCleaned& result);
QString deleteTitle(qsizetype count);
QString deleteText(qint64 bytes);

} // namespace SpacePageTexts

} // namespace parvolan
