#pragma once

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace parvolan {

class SpacePageRequests;

// Tells the shell that this computer's "Free up space" page was asked for from outside the
// window (the low-storage notification), so the shell opens it.
class VelkSpaceOpener : public QObject {
    Q_OBJECT
    QML_ELEMENT
public:
    explicit VelkSpaceOpener(QObject* parent = nullptr);

signals:
    void openWanted();

private:
    QPointer<SpacePageRequests> m_requests;
};

} // namespace parvolan
