#pragma once

// The read side of the browsers' file interface: folder listings and the file-name search,
// each confined to the storage root with private places left out.

#include "app/services/file_server/web_route.h"

namespace parvolan {

class WebFilesFeature : public WebFeature {
public:
    QList<WebRouteRow> routes() override;

private:
    static Task<void> files(WebCall call);
    static Task<void> search(WebCall call);
};

// "/thumbnail?file=<path>" for the kinds a browser shows a picture of, else empty.
QString webThumbnailHint(const QString& path);
// The MIME type the standard table gives a file name, with a few media types it lacks;
// "application/octet-stream" when nothing fits.
QString webMimeType(const QString& name, const QString& extension);

} // namespace parvolan
