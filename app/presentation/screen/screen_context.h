#pragma once

#include "app/presentation/context/context_scope.h"

#include <QObject>
#include <QString>

#include <functional>

namespace parvolan {

class CameraActions;
class RemoteControlSetting;
class SettingsStore;
class VelkCamera;
class VelkWindows;

// Asks the window to open another device's screen; the screen layer answers. Any part of the
// program may ask (the device tray's tile, a sidebar row), none needs to know the page.
class ScreenPageRequests : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // `key` is the screen engine's key of the device.
    void open(const QString& key, const QString& name) { emit opened(key, name); }

signals:
    void opened(const QString& key, const QString& name);
};

// What the screen module's QML-facing types read: the screen engine, the owner's "Allow remote
// control", where the pages' preferences are kept, the requests to open a page, what keeps
// screenshots and recordings of a watched screen, and the floating windows a page opens in.
struct ScreenContext {
    VelkCamera* engine = nullptr;
    RemoteControlSetting* remoteControl = nullptr;
    SettingsStore* settings = nullptr;
    ScreenPageRequests* requests = nullptr;
    CameraActions* actions = nullptr;
    VelkWindows* windows = nullptr;
    // The device's id on its page (what its live things are listed under) from the engine's key;
    // empty when unknown.
    std::function<QString(const QString& key)> pageIdOf{};

    // The context of this run; every pointer is null until one was set.
    static const ScreenContext& current() { return slot(); }

private:
    friend class ContextScope<ScreenContext>;
    static ScreenContext& slot();
};

using ScreenContextScope = ContextScope<ScreenContext>;

} // namespace parvolan
