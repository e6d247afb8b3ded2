#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace parvolan {

class DeviceLinks;
struct LinkedDevice;

// What a device's page heading says of the device behind a link: whether it is a computer or
// a phone, its colour, and how it is linked now (the link chip). Follows the links as they change.
class VelkDeviceLinkFacts : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString fingerprint READ fingerprint WRITE setFingerprint NOTIFY changed)
    // The links list the device: the facts below are its.
    Q_PROPERTY(bool known READ known NOTIFY changed)
    Q_PROPERTY(bool computer READ computer NOTIFY changed)
    Q_PROPERTY(bool cable READ cable NOTIFY changed)
    Q_PROPERTY(bool direct READ direct NOTIFY changed)
    Q_PROPERTY(QColor tone READ tone NOTIFY changed)
public:
    // Over the run's links.
    explicit VelkDeviceLinkFacts(QObject* parent = nullptr);
    VelkDeviceLinkFacts(DeviceLinks* links, QObject* parent = nullptr);

    const QString& fingerprint() const { return m_fingerprint; }
    void setFingerprint(const QString& fingerprint);
    bool known() const { return m_known; }
    bool computer() const { return m_computer; }
    bool cable() const { return m_cable; }
    bool direct() const { return m_direct; }
    QColor tone() const { return m_tone; }

    // Whether a platform the device told is a computer's.
    static bool isComputer(const QString& platform);

signals:
    void changed();

private:
    void read();

    QPointer<DeviceLinks> m_links;
    QString m_fingerprint;
    bool m_known = false;
    bool m_computer = false;
    bool m_cable = false;
    bool m_direct = false;
    QColor m_tone;
};

} // namespace parvolan
