// What the features of the peer server reach of the hub: names and facts of devices, the hub's
// word on pairing and the report of received files. It holds the hub's state weakly: a feature
// that outlives the hub hears nothing and is refused what it asks.

#include "app/services/hub/internal/hub_steps.h"

#include "app/services/hub/hub_pairer.h"
#include "app/services/peer/common/peer_links.h"
#include "app/services/peer/server/secure_peer_service.h"

namespace parvolan::hub {

namespace {

class HubLinks : public PeerLinks {
public:
    explicit HubLinks(std::weak_ptr<HubState> state)
        : m_state(std::move(state)) {}

    QDateTime now() const override {
        const Ptr s = live();
        return s ? s->now() : QDateTime::currentDateTime();
    }

    QString shownName(const PeerSession& session) const override {
        const Ptr s = live();
        return s ? hub::shownName(*s, session) : session.name;
    }

    Task<std::optional<QVariantMap>> storageInfo() override {
        const Ptr s = live();
        if (!s || !s->hooks.storageInfo)
            co_return std::nullopt;
        const auto read = s->hooks.storageInfo;
        std::optional<QVariantMap> facts = co_await read();
        co_return facts;
    }

    bool nearbyVisible() const override {
        const Ptr s = live();
        return s && s->nearbyOn && s->visible;
    }

    Task<std::optional<PeerGrant>> approvePairing(std::shared_ptr<PeerRequest> request) override {
        const Ptr s = live();
        if (!s)
            co_return std::nullopt;
        std::optional<PeerGrant> grant = co_await approveNearby(s, std::move(request));
        co_return grant;
    }

    void granted(PeerSession session, PeerGrant grant) override {
        if (const Ptr s = live())
            hub::granted(s, std::move(session), std::move(grant));
    }

    void connectBack(QString link, QString name) override {
        if (const Ptr s = live(); s && s->pairer)
            s->pairer->connectBack(std::move(link), std::move(name));
    }

private:
    Ptr live() const {
        Ptr s = m_state.lock();
        return s && !s->dropped ? s : nullptr;
    }

    std::weak_ptr<HubState> m_state;
};

} // namespace

std::shared_ptr<PeerLinks> linksOf(const Ptr& s) {
    return std::make_shared<HubLinks>(s);
}

QString shownName(const HubState& s, const PeerSession& session) {
    for (const ConnectedDevice& row : devices(s)) {
        if (row.session && row.session->name == session.name && row.session->address == session.address &&
            row.session->deviceId == session.deviceId)
            return row.name;
    }
    return session.name;
}

QList<std::shared_ptr<PeerFeature>> features(const HubState& s) {
    return s.server ? s.server->state()->features() : QList<std::shared_ptr<PeerFeature>>();
}

} // namespace parvolan::hub
