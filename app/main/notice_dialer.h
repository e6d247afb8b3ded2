#pragma once

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

#include <chrono>
#include <memory>

namespace parvolan {

class DeviceHub;
class NoticeDialBacks;
class NoticeHub;
class SecurePeerClient;

// What a dial in progress needs after its owner may have gone.
struct NoticeDialerState {
    QPointer<DeviceHub> hub;
    QPointer<NoticeHub> notices;
    // Keys whose socket is being opened: a tend and a device's request meet here.
    QSet<QString> dialing;
    // Where a device this computer cannot dial is asked to dial back; null: it is not asked.
    std::shared_ptr<const NoticeDialBacks> dialBacks;
};

// Whether the device of the server's session `sessionKey` may see and act on this computer's
// own notifications now: its session is still there and holds edit rights. Asked afresh each
// time, so a session that ended or lost its rights loses them at once.
bool noticeSessionMayAct(const DeviceHub& hub, const QString& sessionKey);

// Keeps a notice link to every connected device that mirrors notices ("notify"): dials those
// this computer reaches with a client of its own, at each change of the device list and every
// `kTendPeriod`, so a link that dropped is back within that time; a device known here only by its
// session is asked to open its own socket here instead. A device asks to be dialled through its
// events ("notify"), which dials it at once.
class NoticeDialer : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kTendPeriod{10'000};

    NoticeDialer(DeviceHub& hub, NoticeHub& notices, std::shared_ptr<const NoticeDialBacks> dialBacks = nullptr,
                 QObject* parent = nullptr);
    ~NoticeDialer() override;

    void tend();
    // Opens the notice socket of `client`'s device unless one is being opened for its key.
    void dial(std::shared_ptr<SecurePeerClient> client);
    // A dialled link's access to this computer's notices: the same device's session here with
    // edit rights. Nothing for a device that reached this computer only by its own client.
    static bool fullAccess(const DeviceHub& hub, const QString& key);
    // The open client of the connected device under link `key`: the phone pages reach a phone
    // through it.
    std::shared_ptr<SecurePeerClient> clientOf(const QString& key) const;
    // The key a dialled link of `client` goes under: its device's key in the device list, so
    // that one device has one link whichever side opened it.
    static QString keyOf(const DeviceHub& hub, const SecurePeerClient& client);

private:
    std::shared_ptr<NoticeDialerState> m_state;
    QTimer m_tend;
};

} // namespace parvolan
