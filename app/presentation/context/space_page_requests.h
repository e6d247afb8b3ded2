#pragma once

#include <QObject>

namespace parvolan {

// Asks for the "Free up space" page of this computer from outside the window: the tap on the
// low-storage notification, and the sharing screen's answer to it. The window's shell opens
// the page while it is there; with no shell, a request changes nothing.
class SpacePageRequests : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    void open() { emit openWanted(); }

signals:
    void openWanted();
};

} // namespace parvolan
