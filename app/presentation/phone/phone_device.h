#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace parvolan {

class NoticeHub;

// Which phone pages a device page offers for its device: its notices whenever the phone link
// runs, and its texts and calls while it is a phone connected with an open client.
class PhoneDevice : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString fingerprint READ fingerprint WRITE setFingerprint NOTIFY changed)
    Q_PROPERTY(QString linkKey READ linkKey NOTIFY changed)
    Q_PROPERTY(bool notices READ notices NOTIFY changed)
    Q_PROPERTY(bool phone READ phone NOTIFY changed)

public:
    explicit PhoneDevice(QObject* parent = nullptr);

    QString fingerprint() const { return m_fingerprint; }
    void setFingerprint(const QString& fingerprint);
    QString linkKey() const { return m_linkKey; }
    bool notices() const { return m_notices; }
    bool phone() const { return m_phone; }

    // Looks at the connected devices again.
    Q_INVOKABLE void refresh();

signals:
    void changed();

private:
    QPointer<NoticeHub> m_hub;
    QString m_fingerprint;
    QString m_linkKey;
    bool m_notices = false;
    bool m_phone = false;
};

} // namespace parvolan
