#pragma once

#include "app/core/async/task.h"

#include <QStringList>

#include <optional>

namespace parvolan {

enum class PasteSource { device, desktop, nothing };

// Which clipboard a paste takes. A device's items while the desktop clipboard has not changed
// since they were copied (`marker` is its stamp now; empty when it cannot be read); else the
// files on the desktop clipboard; else the device's items; else nothing.
PasteSource pasteSource(bool deviceHeld, std::optional<qint64> deviceStamp, std::optional<qint64> marker,
                        bool desktopHasFiles);

// What a paste takes, and the desktop clipboard's files for when it takes them.
struct PasteChoice {
    PasteSource source = PasteSource::nothing;
    QStringList desktopFiles;
};

// Reads the desktop clipboard and chooses by `pasteSource`. Its stamp is asked for only while
// a device's items are held (`deviceStamp`: the stamp they were copied at), since only then can
// it change the choice. Every page that pastes chooses here, so they all take the same clipboard.
Task<PasteChoice> choosePaste(bool deviceHeld, std::optional<qint64> deviceStamp);

} // namespace parvolan
