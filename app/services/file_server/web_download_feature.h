#pragma once

// File contents for browsers: a whole file as a download, and a file for display in the page
// with byte ranges so that media elements can seek. Both stream from disk.

#include "app/services/file_server/web_route.h"

namespace parvolan {

class WebDownloadFeature : public WebFeature {
public:
    QList<WebRouteRow> routes() override;

    // The type the page's viewers expect for a file shown in place.
    static QByteArray inlineType(const QString& path);
    // The type of a download: the standard table, else a few media types it lacks.
    static QByteArray downloadType(const QString& path);

private:
    static Task<void> download(WebCall call);
    static Task<void> inlineFile(WebCall call);
};

} // namespace parvolan
