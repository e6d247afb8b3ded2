#pragma once

#include "app/core/async/task.h"

#include <QJsonObject>
#include <QString>

#include <functional>
#include <optional>

namespace parvolan {

// A place a file can be opened on rather than cast to: another device's viewer, which asks its
// owner first. The cast sheet offers these beside the receivers; the device links make them.
struct ViewerDestination {
    QString name;
    // Opens `path` there; `playback` (an intent's JSON) carries a medium on from where it was.
    std::function<Task<void>(QString path, std::optional<QJsonObject> playback)> open;
    // A browser desktop rather than a linked device.
    bool web = false;
    std::optional<QString> key;
    // A computer, else a phone.
    bool computer = false;
};

} // namespace parvolan
