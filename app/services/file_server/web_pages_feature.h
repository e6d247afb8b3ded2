#pragma once

// The pages browsers open: "/" shows the storage root, "/browse?path=" one folder below it,
// "/desktop" the desktop page. The pages are packaged templates; their scripts fetch the
// listings afterwards.

#include "app/services/file_server/web_route.h"

#include <QJsonObject>

namespace parvolan {

// What the pages' scripts read of this computer: where the storage starts, what to call it,
// where received files go and its usual places.
Task<QJsonObject> webHostDescription();

class WebPagesFeature : public WebFeature {
public:
    QList<WebRouteRow> routes() override;

private:
    static Task<void> rootPage(WebCall call);
    static Task<void> browsePage(WebCall call);
    static Task<void> desktopPage(WebCall call);
    static Task<void> sendFolderPage(WebCall call, QString folder);
};

} // namespace parvolan
