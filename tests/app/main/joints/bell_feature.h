#pragma once

// A bell: the small feature the joints' test registers. It brings a layer over the window, a
// page other modules open by its name, a sheet for its question, and a socket row ("/<name>",
// word "<name>"): each tune another device sends on such a socket asks this device's owner
// whether the bell may ring it, and the socket hears the answer ("ring", or "quiet" when no
// answer came in time). It reaches the window, the hub and the owner only through its registration.

#include "app/core/async/detached.h"
#include "app/main/feature_joints.h"
#include "app/presentation/context/desktop_registry.h"
#include "app/services/hub/device_hub.h"
#include "app/services/peer/common/owner_desk.h"
#include "app/services/peer/server/peer_socket_feature.h"
#include "app/services/peer/server/secure_peer_service.h"


#include <chrono>

namespace parvolan::test {

class BellFeature final : public PeerSocketFeature {
public:
    BellFeature(const QString& name, PeerSocketDeps deps)
        : PeerSocketFeature(PeerSocketRow{QLatin1Char('/') + name, name, QStringLiteral("No bell here")}, std::move(deps)) {}
};

// What the bell's owner is asked and what stands when the owner says nothing.
inline constexpr std::chrono::seconds kBellWait{30};
inline const QString kBellQuiet = QStringLiteral("quiet");

// The bell's files: the QML of this folder, the same for every bell.
inline QUrl bellFile(const QString& part) {
    return QUrl::fromLocalFile(QStringLiteral(PARVOLAN_TEST_SOURCES "/app/main/joints/Bell%1.qml").arg(part));
}

inline Task<void> ringOn(std::shared_ptr<OwnerDesk> owner, QString kind, QString device, QString tune,
                         std::weak_ptr<MessageChannel> socket) {
    if (!owner)
        co_return;
    OwnerQuestion question;
    question.kind = kind;
    question.device = device;
    question.what = {{QStringLiteral("tune"), tune}};
    question.deadline = owner->now().addSecs(kBellWait.count());
    question.defaultAnswer = kBellQuiet;
    const QVariant answer = co_await owner->ask(std::move(question));
    if (const std::shared_ptr<MessageChannel> channel = socket.lock())
        channel->sendText(answer.toString());
}

// The bell's one registration.
inline void registerBell(const FeatureJoints& joints, const QString& name) {
    joints.window.addLayer({.name = name, .url = bellFile(QStringLiteral("Layer")), .order = 55});
    joints.window.addPage({name, bellFile(QStringLiteral("Page"))});
    joints.window.addQuestionSheet({name, bellFile(QStringLiteral("Sheet"))});
    const auto taker = std::make_shared<PeerChannelTaker>();
    const std::weak_ptr<OwnerDesk> owner = joints.owner;
    // The sockets the bell rings on, held until they end: the row only hands them over.
    const auto open = std::make_shared<QList<std::shared_ptr<MessageChannel>>>();
    taker->install([owner, name, open](QString, PeerSession session, std::shared_ptr<MessageChannel> channel) {
        const std::weak_ptr<MessageChannel> socket = channel;
        const QString device = session.name;
        QObject::connect(channel.get(), &MessageChannel::textReceived, channel.get(),
                         [owner, name, device, socket](const QString& tune) {
                             startDetached(ringOn(owner.lock(), name, device, tune, socket), QStringLiteral("Bell"));
                         });
        const std::weak_ptr<QList<std::shared_ptr<MessageChannel>>> held = open;
        QObject::connect(channel.get(), &MessageChannel::ended, channel.get(), [held, socket] {
            if (const auto list = held.lock())
                list->removeIf([&socket](const std::shared_ptr<MessageChannel>& one) { return one == socket.lock(); });
        });
        open->append(std::move(channel));
    });
    joints.hub.addFeatures([taker, name](SecurePeerService& server, std::shared_ptr<PeerLinks>) {
        PeerSocketDeps deps;
        deps.server = server.state();
        deps.taker = taker;
        return QList<std::shared_ptr<PeerFeature>>{std::make_shared<BellFeature>(name, std::move(deps))};
    });
}

} // namespace parvolan::test
