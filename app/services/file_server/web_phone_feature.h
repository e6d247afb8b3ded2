#pragma once

// The routes a phone serving its own files would act on (its apps, its screen, its wallpaper,
// ringtone and viewers). A computer has none of these: each route checks its arguments and then
// answers at once that the action needs a phone, so a page that offers it shows why it cannot.

#include "app/services/file_server/web_route.h"

namespace parvolan {

class WebPhoneFeature : public WebFeature {
public:
    QList<WebRouteRow> routes() override;

    // The largest picture a phone takes as its wallpaper.
    static constexpr qint64 kWallpaperLimit = 26'214'400;
};

} // namespace parvolan
