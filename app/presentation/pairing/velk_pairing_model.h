#pragma once

#include "app/core/async/task.h"
#include "app/presentation/kit/kit_timer.h"
#include "app/services/connect/velk_connect_code.h"
#include "app/services/device_links/device_links.h"
#include "toolkit/completer.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace parvolan {

// What pairing needs from the device links and the rest of the program; tests hand in their own.
struct VelkPairingHooks {
    std::function<DevicePairing(NearbyTarget)> connectNearby;
    std::function<DevicePairing(QString link)> connect;
    std::function<bool(const QString& fingerprint)> isOwnCode;
    // Makes the device's standing uses exactly these.
    std::function<Task<void>(QString deviceId, QSet<QString> uses)> grant;
    std::function<bool()> networkBlocked;
    std::function<bool()> reduceMotion;
};

// One pairing from this computer, as the pairing sheet shows it: waiting for the other owner
// (with the check code both screens show), connected, or failed with a sentence. Each start is
// a new attempt; what an abandoned or replaced attempt reports later is ignored, and an
// abandoned one is cancelled in the hub so a late "yes" over there connects nothing here.
class VelkPairingModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString stage READ stageName NOTIFY changed)
    Q_PROPERTY(QString name READ name NOTIFY changed)
    Q_PROPERTY(QString toneKey READ toneKey NOTIFY changed)
    Q_PROPERTY(QString code READ code NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool canRetry READ canRetry NOTIFY changed)
    Q_PROPERTY(bool networkBlocked READ networkBlocked NOTIFY changed)
    Q_PROPERTY(int attempt READ attempt NOTIFY changed)
    Q_PROPERTY(QStringList uses READ uses WRITE setUses NOTIFY usesChanged)
public:
    enum class Stage { waiting, connected, failed };

    static constexpr int kCloseMs = 750;
    static constexpr int kCloseReducedMs = 450;

    // Over the run's device links.
    explicit VelkPairingModel(QObject* parent = nullptr);
    VelkPairingModel(VelkPairingHooks hooks, std::unique_ptr<KitTimer> closeTimer, QObject* parent = nullptr);
    ~VelkPairingModel() override;

    // The sentence the sheet shows for a failed pairing with the device called `name`.
    static QString errorTextFor(const LinkError& error, const QString& name);

    // Pairs with a heard device ({ name, address, fingerprint, port, id }, as the nearby panel
    // gives it), or with the device of an invitation.
    Q_INVOKABLE void beginNearby(const QVariantMap& target);
    void beginInvite(PeerInviteCode invite);
    // "Try again": ignored while an attempt runs, once connected, or for this computer's own code.
    Q_INVOKABLE void retry();
    // "Cancel", "Close" or the sheet dismissed: the running attempt is called off.
    Q_INVOKABLE void cancel();
    // The local-network block cleared: a pairing that failed on it starts again by itself.
    Q_INVOKABLE void networkChanged();
    // The system's local-network privacy settings, where the owner lets this program in.
    Q_INVOKABLE void openNetworkSettings();

    Stage stage() const { return m_stage; }
    QString stageName() const;
    QString name() const;
    QString toneKey() const;
    QString code() const { return m_code; }
    QString errorText() const { return m_error; }
    bool canRetry() const { return !m_noRetry; }
    bool networkBlocked() const { return m_networkBlocked; }
    int attempt() const { return m_generation; }
    QStringList uses() const;
    void setUses(const QStringList& uses);

signals:
    void changed();
    void usesChanged();
    // Connected: the sheet closes now.
    void finished();

private:
    struct Running {
        std::optional<toolkit::Completer<QString>> code;
        toolkit::Completer<PairingOutcome> result;
        std::function<void()> cancel;
    };

    void start();
    void abandon();
    void fail(const LinkError& error);
    Task<void> showCode(int generation, toolkit::Completer<QString> code);
    Task<void> await(int generation, toolkit::Completer<PairingOutcome> result);

    VelkPairingHooks m_hooks;
    // The run's links, for what only they do; none in tests.
    QPointer<DeviceLinks> m_links;
    std::unique_ptr<KitTimer> m_closeTimer;
    std::optional<NearbyTarget> m_target;
    std::optional<PeerInviteCode> m_invite;
    Stage m_stage = Stage::waiting;
    QSet<QString> m_uses;
    std::optional<Running> m_running;
    QString m_code;
    QString m_error;
    int m_generation = 0;
    bool m_noRetry = false;
    bool m_networkBlocked = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace parvolan
