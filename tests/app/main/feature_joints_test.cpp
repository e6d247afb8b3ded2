// A feature joins the program by its registration alone: a bell brings a layer, a page, a sheet
// for its question and a socket row, and every one of them is there once its line runs; a second
// bell whose line was deleted leaves nothing behind, not in the window, not in what the device
// announces, not among the routes and not on the owner's desk.

#include "app/main/feature_joints.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/devices/known_devices.h"
#include "app/services/peer/discovery/peer_discovery.h"
#include "tests/app/main/joints/bell_feature.h"
#include "tests/support/hub_test_support.h"
#include "tests/support/settled_temp_dir.h"
#include "tests/support/test_env.h"
#include "tests/support/two_hubs.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::test;

namespace {

// The test's own composition, one line per feature, as the composition root's: the gong's line
// was deleted.
void registerTestFeatures(const FeatureJoints& joints) {
    registerBell(joints, QStringLiteral("chime"));
}

QStringList heard(const Device& listener, const Device& other) {
    const std::optional<QString> id = other.known->selfId();
    for (const NearbyPeer& peer : listener.hub->discovery().peers())
        if (id && peer.id == *id)
            return peer.features;
    return {QStringLiteral("(not heard)")};
}

QStringList layerNames(const DesktopRegistry& window) {
    QStringList names;
    for (const DesktopLayer& layer : window.layers())
        names.append(layer.name);
    return names;
}

// What the bell answers when `tune` is sent on `channel`.
QString answerTo(MessageChannel& channel, const QString& tune) {
    QString got;
    const QMetaObject::Connection heard =
        QObject::connect(&channel, &MessageChannel::textReceived, &channel, [&got](const QString& text) {
            if (got.isEmpty())
                got = text;
        });
    EXPECT_TRUE(channel.sendText(tune));
    runUntil([&] { return !got.isEmpty(); });
    QObject::disconnect(heard);
    return got;
}

} // namespace

TEST(FeatureJoints, AFeatureJoinsTheWindowTheHubAndTheOwnerByItsRegistrationAlone) {
    test::SettledTempDir dir;
    const quint16 pa = freeUdpPort();
    const quint16 pb = freeUdpPort();
    Device a(dir.path() + QStringLiteral("/A"), QStringLiteral("A"), pa, pb, {});
    Device b(dir.path() + QStringLiteral("/B"), QStringLiteral("B"), pb, pa, {});
    DesktopRegistry window;
    registerTestFeatures(FeatureJoints{.window = window, .hub = *b.hub, .owner = b.features->questions()});

    // The window: the chime's layer, its page by name and the sheet of its question; no gong.
    EXPECT_TRUE(layerNames(window).contains(QStringLiteral("chime")));
    EXPECT_FALSE(layerNames(window).contains(QStringLiteral("gong")));
    const QUrl page = window.pageUrl(QStringLiteral("chime"));
    EXPECT_TRUE(QFileInfo::exists(page.toLocalFile())) << page.toString().toStdString();
    EXPECT_TRUE(window.pageUrl(QStringLiteral("gong")).isEmpty());
    EXPECT_EQ(window.questionKinds(), QStringList{QStringLiteral("chime")});

    // The hub: B announces the chime, never the gong, and serves its socket row.
    b.hub->hooks().askNearby = [](std::shared_ptr<PeerRequest>) -> Task<std::optional<PeerGrant>> {
        co_return PeerGrant{};
    };
    await(a.hub->startNearby());
    await(b.hub->startNearby());
    ASSERT_TRUE(runUntil([&] { return heard(a, b).contains(QStringLiteral("chime")); }))
        << heard(a, b).join(',').toStdString();
    EXPECT_FALSE(heard(a, b).contains(QStringLiteral("gong")));
    const std::shared_ptr<SecurePeerClient> client = await(a.pairing->connect(b.codeLink()).future());
    ASSERT_TRUE(client);
    EXPECT_TRUE(client->peerFeatures().contains(QStringLiteral("chime")));
    EXPECT_FALSE(client->peerFeatures().contains(QStringLiteral("gong")));

    // The owner: a tune sent on the row's socket asks B's owner under the asking device's name,
    // and the socket hears the answer.
    QList<OwnerQuestion> asked;
    const int screen = 0;
    b.features->questions()->answerWith(&screen, QStringLiteral("chime"),
                                        [&asked](OwnerQuestion question) -> Task<std::optional<QVariant>> {
                                            asked.append(question);
                                            co_return QVariant(QStringLiteral("ring"));
                                        });
    const std::shared_ptr<MessageChannel> rung = await(client->socket(client->road(), QStringLiteral("/chime")));
    ASSERT_TRUE(rung);
    EXPECT_EQ(answerTo(*rung, QStringLiteral("three notes")), QStringLiteral("ring"));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked.first().kind, QStringLiteral("chime"));
    EXPECT_EQ(asked.first().device, QStringLiteral("A"));
    EXPECT_EQ(asked.first().what.value(QStringLiteral("tune")).toString(), QStringLiteral("three notes"));

    // Nobody shows its questions any more: the question's own default answers, at once.
    b.features->questions()->stopAnswering(&screen);
    const std::shared_ptr<MessageChannel> unanswered =
        await(client->socket(client->road(), QStringLiteral("/chime")));
    ASSERT_TRUE(unanswered);
    EXPECT_EQ(answerTo(*unanswered, QStringLiteral("three notes")), kBellQuiet);
    EXPECT_EQ(asked.size(), 1);

    // The gong has no row: its socket is refused like any path nobody serves.
    EXPECT_ANY_THROW(await(client->socket(client->road(), QStringLiteral("/gong"))));
    await(a.hub->leaveAll(std::chrono::milliseconds(0)));
    await(b.hub->leaveAll(std::chrono::milliseconds(0)));
}
