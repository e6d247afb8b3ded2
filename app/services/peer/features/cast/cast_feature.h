#pragma once

#include "app/services/peer/server/peer_feature.h"

#include <QPointer>
#include <QUrl>

#include <memory>
#include <optional>

namespace parvolan {

class CastReceiver;
class PeerServerState;
class SecurePeerService;

// The "/cast/*" routes of the peer server: another own device opens a cast here (the owner is
// asked first, and a device may open at most three within a minute), steers it and polls it.
// A device reaches only the casts it opened.
class CastFeature : public PeerFeature, public std::enable_shared_from_this<CastFeature> {
public:
    static inline const QString kWord = QStringLiteral("cast");

    // Without a receiver every request is answered that this device does not play casts.
    CastFeature(std::weak_ptr<PeerServerState> server, QPointer<CastReceiver> receiver);

    QList<PeerRouteRow> routes() override;
    QStringList words() const override { return {kWord}; }
    void sessionEnded(const QString& token) override;

    // The media address of an open request, when it is one this device may fetch: plain HTTP to
    // an address literal on the local network (never this device's own loopback), under "/m/".
    static std::optional<QUrl> mediaAddressOf(const QString& text);

private:
    static Task<void> serve(std::shared_ptr<CastFeature> self, PeerCall call);
    static Task<void> open(std::shared_ptr<CastFeature> self, std::shared_ptr<PeerServerState> state, PeerCall call);

    std::weak_ptr<PeerServerState> m_server;
    QPointer<CastReceiver> m_receiver;
};

} // namespace parvolan
