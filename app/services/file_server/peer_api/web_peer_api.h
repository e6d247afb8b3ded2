#pragma once

// The browser application's one JSON interface to this computer below "/peer-api/": the files of
// the storage root (listing, whole index, folder sizes, trash, previews), uploads, the folder
// changes and casting those files to a television, in the same shapes the device relay answers for other devices. Paths here are never file-system
// paths: they are relative to the storage root and begin with "/".

#include "app/services/file_server/web_route.h"

#include <QString>
#include <QVariantMap>

#include <chrono>
#include <QJsonObject>

#include <functional>
#include <memory>
#include <optional>

namespace parvolan {

class CastService;
class FolderMetricsService;
class LocalFilesService;

// One of this computer's standard folders, as the browser application offers it.
struct WebPeerPlace {
    QString label;
    QString path; // absolute
};

struct WebPeerApiOptions {
    // The storage root; empty: the configured one.
    QString root;
    // This computer's storage figures; empty or nothing: "{}".
    std::function<Task<std::optional<QVariantMap>>()> storage;
    // Told after every change of the files made here (the listings everywhere reload).
    std::function<void()> changed;
    // An upload body silent this long fails.
    std::chrono::milliseconds bodySilence{60'000};
    // The standard folders, in the order they are offered; only those inside the root that
    // exist are listed.
    std::function<QList<WebPeerPlace>()> places;
    // The preview answer for a checked file; empty: none ("Not found").
    std::function<Task<void>(WebCall call, QString path)> thumbnail;
    // Casting; none: the cast routes are not found.
    CastService* cast = nullptr;
    // Searches names and what files hold (the content index) and answers the shared results
    // map, with each path as `relative` writes it and only the files `allowed` lets through.
    // Unset, or answering nothing (its index not started yet): names only, from a walk.
    std::function<Task<std::optional<QJsonObject>>(QString query, std::function<QString(const QString&)> relative,
                                                   std::function<bool(const QString&)> allowed)>
        contentSearch;
};

class WebPeerApi : public WebFeature {
public:
    explicit WebPeerApi(WebPeerApiOptions options = {});
    ~WebPeerApi() override;

    QList<WebRouteRow> routes() override;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace parvolan
