#pragma once

#include "app/core/async/deadline.h"
#include "app/core/async/task.h"
#include "app/services/phone_link/remote/phone_remote.h"

#include <QJsonObject>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

namespace parvolan {

class NoticeHub;

// What a phone page (texts or calls) may show: it reads the phone's state through the phone's
// remote, decides whether the page's content shows or a blocking view stands in its place (the
// phone cannot be reached, its messages and calls are off, or the permission the page needs is
// missing there), keeps that fresh as the phone reports changes over its notice link, and hands
// every message of its phone to the page.
class PhonePageState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The phone's link key and name; the state key the page needs ("texts" or "call") and how
    // the blocking view names it ("SMS", "phone calls"). Set before `start`.
    Q_PROPERTY(QString deviceId READ deviceId WRITE setDeviceId NOTIFY settingsChanged)
    Q_PROPERTY(QString deviceName READ deviceName WRITE setDeviceName NOTIFY settingsChanged)
    Q_PROPERTY(QString need READ need WRITE setNeed NOTIFY settingsChanged)
    Q_PROPERTY(QString needLabel READ needLabel WRITE setNeedLabel NOTIFY settingsChanged)
    // "" (the content shows), "error", "loading", "off" or "permission".
    Q_PROPERTY(QString blocked READ blocked NOTIFY changed)
    Q_PROPERTY(QString blockTitle READ blockTitle NOTIFY changed)
    Q_PROPERTY(QString blockText READ blockText NOTIFY changed)
    Q_PROPERTY(QString blockButton READ blockButton NOTIFY changed)
    // The phone's last state map, empty before the first read.
    Q_PROPERTY(QVariantMap phone READ phoneMap NOTIFY changed)
    // {"id", "label"} per SIM card of the current state.
    Q_PROPERTY(QVariantList sims READ simRows NOTIFY changed)

public:
    static constexpr std::chrono::milliseconds kRefreshDelay{300};

    struct Options {
        DeadlineTimers timers;
    };

    // For QML: the remote and the hub come from the phone context at `start`.
    explicit PhonePageState(QObject* parent = nullptr);
    // For the pages' own models and tests: no remote, and every read fails as unreachable.
    PhonePageState(std::optional<PhoneRemote> remote, NoticeHub* hub, Options options, QObject* parent = nullptr);
    ~PhonePageState() override;

    QString deviceId() const { return m_deviceId; }
    QString deviceName() const { return m_deviceName; }
    QString need() const { return m_need; }
    QString needLabel() const { return m_needLabel; }
    void setDeviceId(const QString& id);
    void setDeviceName(const QString& name);
    void setNeed(const QString& key);
    void setNeedLabel(const QString& label);

    QString blocked() const;
    QString blockTitle() const;
    QString blockText() const;
    QString blockButton() const;
    const std::optional<QJsonObject>& state() const { return m_state; }
    QVariantMap phoneMap() const;
    QList<PhoneSim> sims() const;
    QVariantList simRows() const;
    const std::optional<PhoneRemote>& remote() const { return m_remote; }

    Q_INVOKABLE void start();
    Q_INVOKABLE void stop();
    Q_INVOKABLE void readPhone();

signals:
    void settingsChanged();
    void changed();
    // After every state read that succeeded.
    void phoneRead();
    // Every message of this page's phone over its notice link.
    void phoneTold(const QVariantMap& message);

private:
    static Task<void> read(QPointer<PhonePageState> self, PhoneRemote remote);
    void told(const QString& linkId, const QJsonObject& message);
    void took(QJsonObject state);
    void failed(std::exception_ptr failure);

    QString m_deviceId;
    QString m_deviceName;
    QString m_need = QStringLiteral("texts");
    QString m_needLabel = QStringLiteral("SMS");
    std::optional<PhoneRemote> m_remote;
    QPointer<NoticeHub> m_hub;
    const Options m_options;
    const bool m_fromContext;
    bool m_running = false;
    std::optional<QJsonObject> m_state;
    // The kept failure's words for the blocking view; nothing while the last read succeeded.
    std::optional<QString> m_error;
    QMetaObject::Connection m_subscription;
    std::unique_ptr<DeadlineTimer> m_refresh;
};

} // namespace parvolan
