#pragma once

#include "app/services/space/space_records.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>

#include <functional>

namespace parvolan {

// One walk of the user's storage that sorts what it meets into findings. Synchronous: it runs
// in a worker that the space service starts for each scan, reports progress through the
// function it was given and never deletes anything. Links are never followed.
class SpaceScan {
public:
    using Progress = std::function<void(const SpaceProgress&)>;
    using Sizes = std::function<QHash<QString, qint64>(const QStringList& paths)>;

    using Stopped = std::function<bool()>;

    // `sizes` measures folders; empty: the system's `du`. `stopped`, asked between entries,
    // ends the walk early: the run then throws, and no partial findings come out.
    SpaceScan(SpacePlan plan, Progress progress, Sizes sizes = {}, Stopped stopped = {});

    // The findings, in the scan's own order; those without items are left out. Once per scan.
    QList<SpaceFinding> run();

    // Apparent size of a folder's regular files, by walking it; links are neither followed nor counted.
    static qint64 walkSize(const QString& path);

private:
    struct BuildFolder {
        QString path;
        QString label;
        bool idle = false;
    };

    void walk(const QString& folder, bool topLevel);
    bool claimsFolder(const QString& folder, const QString& name, bool topLevel);
    void file(const QString& path, const QString& name, qint64 size, const QDateTime& modified);
    // Whether nothing in a project folder but its build output changed for 30 days.
    bool projectIdle(const QString& project) const;
    void report(const QString& step, bool forced);
    qint64 ageMs(const QDateTime& modified) const;

    std::optional<SpaceFinding> ownCache();
    std::optional<SpaceFinding> developer();
    std::optional<SpaceFinding> libraryCaches();

    SpacePlan m_plan;
    Progress m_progress;
    Sizes m_sizes;
    Stopped m_stopped;
    qint64 m_files = 0;
    qint64 m_bytes = 0;
    qint64 m_lastShown = 0;
    QList<SpaceItem> m_bigFiles, m_installers, m_oldDownloads, m_screenshots, m_whatsapp, m_telegram;
    QList<BuildFolder> m_buildFolders;
    // Duplicate candidates by exact size, in walk order.
    QMap<qint64, QList<SpaceItem>> m_bySize;
};

} // namespace parvolan
