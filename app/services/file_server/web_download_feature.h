#pragma once

// File contents for browsers: a whole file as a download, and a file for display in the page
// with byte ranges so that media elements can seek. Both stream from disk.

#include "app/services/file_server/web_route.h"

#include <QJsonArray>

namespace parvolan {

class WebDownloadFeature : public WebFeature {
public:
    QList<WebRouteRow> routes() override;

    // The type the page's viewers expect for a file shown in place.
    static QByteArray inlineType(const QString& path);
    // The type of a download: the standard table, else a few media types it lacks.
    static QByteArray downloadType(const QString& path);

    // The files a selection of files and folders holds, as single downloads: nothing when more
    // than `budget` items and entries would be walked. Touches the disk: call it from a worker.
    static std::optional<QJsonArray> selectionDownloads(const QJsonArray& items, int budget = 5000);

private:
    static Task<void> download(WebCall call);
    static Task<void> inlineFile(WebCall call);
    static Task<void> downloadSelection(WebCall call);
    static Task<void> archiveProgress(WebCall call);
    static Task<void> archiveDownload(WebCall call);
    static Task<void> archiveCancel(WebCall call);
};

} // namespace parvolan
