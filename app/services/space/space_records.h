#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace parvolan {

// What a finding is. The order is the order of the kinds in code only: devices exchange the
// name (`spaceKindName`), never the index.
enum class SpaceKind {
    velkCache,     // this program's own cache folders (previews and temporary files)
    trash,         // the user's Trash, one item for all of it
    appCaches,     // a phone's application caches: never made here, never sent
    thumbnails,    // a phone's gallery thumbnails: only received from a remote device
    installers,    // installer packages and disk images
    duplicates,    // exact copies, in groups
    whatsapp,      // messenger media, in groups
    telegram,      // messenger downloads, in groups
    libraryCaches, // per-application cache folders
    developer,     // developer tool caches and idle build folders
    bigFiles,
    oldDownloads,
    screenshots,
    unusedApps, // a phone's applications not opened for long: never made here, never sent
};

QString spaceKindName(SpaceKind kind);
std::optional<SpaceKind> spaceKindFromName(const QString& name);
// Kinds that only a phone makes and that never cross the link.
bool isPhoneOnlyKind(SpaceKind kind);

// One file or folder that can go.
struct SpaceItem {
    QString path; // absolute on the device that owns it
    qint64 size = 0;
    QDateTime modified;
    bool folder = false;
    bool picked = false;
    std::optional<int> group;
    std::optional<QString> label;
    std::optional<QString> note;

    bool operator==(const SpaceItem&) const = default;
};

// One kind of reclaimable space and what belongs to it, in display order.
struct SpaceFinding {
    SpaceKind kind = SpaceKind::bigFiles;
    QList<SpaceItem> items;
    // A byte count that stands for the items' sum; only findings from another device carry one.
    std::optional<qint64> total;
    QMap<int, QString> groups;

    qint64 bytes() const;
    // What a cleaning of the picked items frees; the kinds cleaned as a whole count whole.
    qint64 pickedBytes() const;
    // The same finding less the items whose path is in `gone`.
    SpaceFinding without(const QSet<QString>& gone) const;

    bool operator==(const SpaceFinding&) const = default;
};

// What one scan or cleaning works on.
struct SpacePlan {
    bool phone = false; // a remote device reached over the peer link
    QString root;       // nothing outside it is deleted
    QString downloads;
    QDateTime now; // every age in a scan is measured from here
    QStringList ownCaches;

    // The folders never deleted, normalised.
    QSet<QString> keep() const;

    bool operator==(const SpacePlan&) const = default;
};

struct SpaceStorage {
    qint64 total = 0;
    qint64 free = 0;

    double usedRatio() const;
    bool operator==(const SpaceStorage&) const = default;
};

// An installed application of a phone, as a host answers it.
struct SpaceApp {
    QString package;
    QString name;
    qint64 bytes = 0;
    std::optional<QDateTime> lastUsed;
    std::optional<QByteArray> icon;

    // None when `value` is not a map with a text "package".
    static std::optional<SpaceApp> fromMap(const QVariant& value);
};

struct SpaceProgress {
    qint64 files = 0;
    qint64 bytes = 0;
    QString step; // "Looking", "Measuring build folders", "Measuring app caches", "Comparing copies"

    bool operator==(const SpaceProgress&) const = default;
};

struct SpaceCleaned {
    qint64 freed = 0;
    QSet<QString> gone;
    QMap<QString, QString> failed; // path to the reason it stayed

    bool operator==(const SpaceCleaned&) const = default;
};

// Whether text typed to the assistant asks to free up space.
struct SpaceWords {
    static bool wants(const QString& text);
};

// "today", "yesterday", "5 days ago", "2 months ago", "1 year ago", …
QString spaceAge(const QDateTime& when, const QDateTime& now);

} // namespace parvolan
