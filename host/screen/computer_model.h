#pragma once

#include <QString>

namespace parvolan::screen {

// Who made this computer and what it is called, as its firmware tells (the DMI tables the kernel
// shows under /sys/class/dmi/id). Read once: the answer does not change while the program runs.
struct ComputerModel {
    QString maker;
    QString model;

    // `folder` empty: the kernel's. A firmware that says nothing useful gives "Laptop" or
    // "Computer" by the chassis it names.
    static ComputerModel read(const QString& folder = {});
};

} // namespace parvolan::screen
