#include "app/services/peer/server/secure_peer_service.h"

namespace parvolan {

SecurePeerService::SecurePeerService(QString identityDir, QString storageRoot, QString deviceId, KnownDevices& known,
                                     TransferCenter* transfers, Options options, QObject* parent)
    : QObject(parent)
    , m_state(std::make_shared<State>(std::move(identityDir), std::move(storageRoot), std::move(deviceId),
                                      std::move(options), &known, transfers)) {
    m_state->onChanges = [this] { emit changes(); };
}

SecurePeerService::~SecurePeerService() {
    // Work still under way keeps the state; it must neither call back nor keep listening.
    m_state->close();
}

Task<void> SecurePeerService::disposed(std::shared_ptr<State> state) {
    co_await State::stop(state);
    state->silence();
}

} // namespace parvolan
