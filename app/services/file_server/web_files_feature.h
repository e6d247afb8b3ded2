#pragma once

// The read side of the browsers' file interface: folder listings and the file-name search,
// each confined to the storage root with private places left out.

#include "app/services/file_server/web_route.h"

#include <QDateTime>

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
// A local time as the listings write it: "2024-05-01T10:00:00.000", no zone.
QString webIsoTime(const QDateTime& time);
// The MIME type the standard table gives a file name, with a few media types it lacks;
// "application/octet-stream" when nothing fits.
QString webMimeType(const QString& name, const QString& extension);

} // namespace parvolan
