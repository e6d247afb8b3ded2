#pragma once

#include <QSettings>
#include <QString>

namespace parvolan::screen {

// The owner's "Allow remote control": whether a device that watches this computer's screen may
// also work it. Off unless the owner turned it on; read anew at every remote input.
struct RemoteControlSetting {
    static inline const QString kKey = QStringLiteral("parvolan.screen.allowRemoteControl");

    static bool allowed() { return QSettings().value(kKey, false).toBool(); }
};

} // namespace parvolan::screen
