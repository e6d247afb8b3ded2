#pragma once

#include "app/core/async/task.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace parvolan {

// Items copied on another device's page, as a paste on a local page sees them. The composition
// root hands the workspace one over the connected devices' clip; without one, a paste takes
// the files on the desktop's clipboard only.
class DeviceClipboard {
public:
    virtual ~DeviceClipboard() = default;

    // Whether another device's items are held.
    virtual bool holds() const = 0;
    // The desktop clipboard's stamp when they were copied; empty when it could not be read.
    virtual std::optional<qint64> stamp() const = 0;
    // Pulls the held items into the local `folder`, as a move when `move` or when they were
    // cut; a moved clip is pasted once. Reports on its own; answers the local paths made, or
    // nothing when the paste failed or was stopped.
    virtual Task<std::optional<QStringList>> pull(QString folder, bool move) = 0;
    // Lets go of the held items: local files went on the clipboard since.
    virtual void clear() = 0;
};

} // namespace parvolan
