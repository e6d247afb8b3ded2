#pragma once

#include "app/core/async/task.h"
#include "app/services/cast/viewer_destination.h"
#include "app/services/hub/hub_types.h"

#include <QDateTime>
#include <QJsonObject>

#include <functional>
#include <memory>
#include <optional>

namespace parvolan {

class SecurePeerClient;

// Shows `path` in the viewer of the device behind the client (it asks its owner first).
using PreviewPush = std::function<Task<void>(std::shared_ptr<SecurePeerClient> client, QString path,
                                             QJsonObject playback)>;

// Shows `path` in the viewer of the device that holds the session under `token` here: this
// device cannot call it, so the open waits among its events.
using HostedOpen = std::function<Task<void>(QString token, QString path, std::optional<QJsonObject> playback)>;

// The devices a file can be opened on, in the rows' order: a row whose client answers (or that
// holds no live session here) through its client, else a row whose session here is live through
// `hosted` (when set). `now` judges whether a session here is still live.
QList<ViewerDestination> destinationsOf(const QList<ConnectedDevice>& devices, const PreviewPush& push,
                                        const HostedOpen& hosted, const QDateTime& now);

} // namespace parvolan
