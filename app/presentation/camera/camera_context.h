#pragma once

#include "app/presentation/context/context_scope.h"

#include <QObject>
#include <QString>

#include <functional>

namespace parvolan {

class CameraActions;
class VelkCamera;

// Asks the window to open another device's camera viewer; the camera layer answers. Any part of
// the program may ask (the device tray's tile, a hub), none needs to know the page.
class CameraPageRequests : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // `key` is the camera engine's key of the device.
    void open(const QString& key, const QString& name) { emit opened(key, name); }

signals:
    void opened(const QString& key, const QString& name);
};

// What the camera module's QML-facing types read: the camera engine, what the pages do with a
// watched camera, and the requests to open a viewer.
struct CameraContext {
    VelkCamera* engine = nullptr;
    CameraActions* actions = nullptr;
    CameraPageRequests* requests = nullptr;
    // The camera engine's key of the device a page names by its id (the device tray's); empty:
    // the page's id is taken as the key.
    std::function<QString(const QString& pageId)> keyOf{};

    // The context of this run; every pointer is null until one was set.
    static const CameraContext& current() { return slot(); }

private:
    friend class ContextScope<CameraContext>;
    static CameraContext& slot();
};

using CameraContextScope = ContextScope<CameraContext>;

} // namespace parvolan
