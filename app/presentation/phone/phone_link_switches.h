#pragma once

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace parvolan {

class NoticeHub;

// The settings card's view of the notice hub's two switches: whether this computer's own
// notifications go to the person's devices, and whether theirs pop up here. Holds nothing of its
// own; each time the application comes back to the front it asks the hub to look again whether
// this computer's notifications may be read, so a permission given meanwhile shows at once.
class PhoneLinkSwitches : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool available READ available CONSTANT)
    Q_PROPERTY(bool allowed READ allowed NOTIFY changed)
    Q_PROPERTY(bool sendOwn READ sendOwn WRITE setSendOwn NOTIFY changed)
    Q_PROPERTY(bool showOthers READ showOthers WRITE setShowOthers NOTIFY changed)

public:
    explicit PhoneLinkSwitches(QObject* parent = nullptr);
    PhoneLinkSwitches(NoticeHub* hub, QObject* parent = nullptr);

    bool available() const;
    bool allowed() const;
    bool sendOwn() const;
    bool showOthers() const;
    void setSendOwn(bool on);
    void setShowOthers(bool on);

    Q_INVOKABLE void refreshOwn();

signals:
    void changed();

private:
    QPointer<NoticeHub> m_hub;
};

} // namespace parvolan
