#pragma once

// The write side of the browsers' file interface: copy, move, rename, delete and new folders,
// each confined to the storage root. Nothing already at a target is ever replaced: a busy name
// becomes "<stem> - Copy<n><ext>", and an item that appears meanwhile is stepped around too.

#include "app/services/file_server/web_route.h"

#include <QJsonObject>
#include <QString>

#include <functional>

namespace parvolan {

class WebFileOpsFeature : public WebFeature {
public:
    // `changed` runs on the loop after the disk changed (caches of listings drop then).
    explicit WebFileOpsFeature(std::function<void()> changed = {});

    QList<WebRouteRow> routes() override;

    // The path inside the root that a browser's absolute path names, links resolved (or, with
    // `entry`, a final link kept as itself). Throws SecurityException.
    static QString checkedWebPath(const QString& path, bool entry = false);

private:
    Task<void> copy(WebCall call);
    Task<void> move(WebCall call);
    Task<void> rename(WebCall call);
    Task<void> remove(WebCall call);
    Task<void> createFolder(WebCall call);
    // Reads the JSON object body within `limit`; nothing after answering 413 (too large) or 400
    // (not one JSON object) itself.
    static Task<std::optional<QJsonObject>> readObject(WebCall call, qsizetype limit);

    std::function<void()> m_changed;
};

} // namespace parvolan
