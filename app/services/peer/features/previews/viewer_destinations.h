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

// The devices a file can be opened on: each row whose client answers (or that holds no session
// here that would be the better road), in the rows' order. `now` judges whether a session here
// is still live.
QList<ViewerDestination> destinationsOf(const QList<ConnectedDevice>& devices, const PreviewPush& push,
                                        const QDateTime& now);

} // namespace parvolan
