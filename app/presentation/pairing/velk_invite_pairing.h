#pragma once

#include "app/core/async/task.h"
#include "app/presentation/pairing/velk_pairing_model.h"
#include "app/services/connect/velk_connect_code.h"
#include "app/services/connect/velk_connect_dispatcher.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace parvolan {

// Sends an invitation (pasted, dropped as a picture or scanned) to the pairing sheet while a
// window shows one, so it pairs the way a device chosen nearby does: the code on both screens,
// the wait, the reason when it fails. The dispatcher's pairing waits until that sheet closes.
// Without this object (no window) the dispatcher pairs through the hub with a toast.
class VelkInvitePairing : public QObject {
    Q_OBJECT
    QML_ELEMENT
public:
    // Over the installed dispatcher.
    explicit VelkInvitePairing(QObject* parent = nullptr);
    explicit VelkInvitePairing(VelkConnectDispatcher* dispatcher, QObject* parent = nullptr);
    ~VelkInvitePairing() override;

    // Starts `model` on the invitation `token` stands for; false when the token is unknown
    // or already settled.
    Q_INVOKABLE bool begin(int token, VelkPairingModel* model);
    // The sheet of `token` closed, connected or not; the waiting pairing ends with it.
    Q_INVOKABLE void settle(int token, bool connected);

    struct State;

signals:
    // An invitation to pair with: the window opens the pairing sheet for the token and settles
    // it when the sheet closes.
    void asked(int token);

private:
    VelkConnectDispatcher* m_dispatcher;
    std::shared_ptr<State> m_state;
};

} // namespace parvolan
