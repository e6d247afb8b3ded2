#pragma once

// The folder page browsers open: "/" shows the storage root, "/browse?path=" one folder below
// it. The page itself is the packaged template; its scripts fetch the listing afterwards.

#include "app/services/file_server/web_route.h"

namespace parvolan {

class WebPagesFeature : public WebFeature {
public:
    QList<WebRouteRow> routes() override;

private:
    static Task<void> rootPage(WebCall call);
    static Task<void> browsePage(WebCall call);
    static Task<void> sendFolderPage(WebCall call, QString folder);
};

} // namespace parvolan
