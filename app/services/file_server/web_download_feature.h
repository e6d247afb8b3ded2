#pragma once

// File contents for browsers: a whole file as a download, a file for display in the page with
// byte ranges so that media elements can seek, and a selection: its files one by one, or one
// archive when it holds a folder. Everything streams from disk.

#include "app/services/file_server/web_archives.h"
#include "app/services/file_server/web_route.h"

#include <QJsonArray>

#include <memory>

namespace parvolan {

// What a selection of files and folders holds: every file, with its name inside an archive.
struct SelectionContents {
    QList<ArchiveSource> files;
    bool holdsFolder = false;
};

class WebDownloadFeature : public WebFeature {
public:
    explicit WebDownloadFeature(WebArchivesOptions archives = {});

    QList<WebRouteRow> routes() override;
    Task<void> serverStopped() override;

    // The type the page's viewers expect for a file shown in place.
    static QByteArray inlineType(const QString& path);
    // The type of a download: the standard table, else a few media types it lacks.
    static QByteArray downloadType(const QString& path);

    // The files a selection of files and folders holds, as single downloads: nothing when more
    // than `budget` items and entries would be walked. Touches the disk: call it from a worker.
    static std::optional<QJsonArray> selectionDownloads(const QJsonArray& items, int budget = 5000);
    // The same walk, for an archive; nothing when over the budget.
    static std::optional<SelectionContents> selectionContents(const QJsonArray& items, int budget = 5000);

private:
    static Task<void> download(WebCall call);
    static Task<void> inlineFile(WebCall call);
    Task<void> downloadSelection(WebCall call);
    Task<void> archiveProgress(WebCall call);
    Task<void> archiveDownload(WebCall call);
    Task<void> archiveCancel(WebCall call);

    std::shared_ptr<WebArchives> m_archives;
};

} // namespace parvolan
