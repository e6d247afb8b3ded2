#include "app/presentation/cast/velk_cast_here.h"
#include "app/services/cast/cast_media_server.h"
#include "tests/app/presentation/media_streamed/device_file.h"
#include "tests/app/services/cast/fake_cast_parts.h"
#include "tests/support/test_env.h"

#include <QMediaPlayer>

#include <gtest/gtest.h>

#include <memory>

namespace parvolan {
namespace {

// A video of another device, cast from the device that streams it to this one: the receiver
// screen fetches it over HTTP from the sender's media server, which passes the sender's loopback
// stream through, and carries on from the place the sender's player stood.
class CastHereStreamed : public test::DeviceVideo {
protected:
    void SetUp() override {
        DeviceVideo::SetUp();
        if (HasFatalFailure())
            return;
        media = test::await(server.share(QStringLiteral("video/webm"), std::nullopt, streamed,
                                         QStringLiteral("holiday.webm"), QHostAddress::LocalHost));
        // The share names this machine's network address; the test fetches it over loopback.
        media.setHost(QStringLiteral("127.0.0.1"));
    }

    static CastMediaServer::Options serverOptions() {
        CastMediaServer::Options options;
        options.address = QHostAddress::LocalHost;
        options.interfaces = [] { return QList<net::InterfaceAddress>{{"eth0", QHostAddress("192.168.1.5")}}; };
        return options;
    }

    // The receiver screen as the window makes it: its player opened by the model, bound once loaded.
    void receive(test::FakeReceivedCast& cast) {
        arrivals.arrive(cast);
        ASSERT_TRUE(here.active());
        player = std::make_unique<QMediaPlayer>();
        QObject::connect(player.get(), &QMediaPlayer::mediaStatusChanged, &here, [this](QMediaPlayer::MediaStatus status) {
            if (status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia)
                here.playerReady(player.get());
        });
        here.open(player.get());
        ASSERT_TRUE(test::runUntil([&] { return here.ready() || cast.isOver(); }, 20'000));
        ASSERT_FALSE(cast.isOver()) << cast.endedWith.toStdString();
    }

    CastMediaServer server{serverOptions()};
    QUrl media;
    test::FakeArrivals arrivals;
    VelkCastHereModel here{&arrivals, nullptr, nullptr};
    std::unique_ptr<QMediaPlayer> player;
};

// Sent playing, it plays on from there; sent paused, it waits there and plays on from there.
TEST_F(CastHereStreamed, CarriesOnFromTheSendersPlace) {
    const struct {
        qint64 at;
        bool autoplay;
    } cases[] = {{73'000, true}, {83'000, false}};
    for (const auto& sent : cases) {
        SCOPED_TRACE(sent.autoplay ? "sent playing" : "sent paused");
        test::FakeReceivedCast cast({.peerKey = QStringLiteral("a"), .peerName = QStringLiteral("Laptop"),
                                     .uri = media, .title = QStringLiteral("holiday"), .mode = CastMode::both,
                                     .startAt = Millis(sent.at), .autoplay = sent.autoplay,
                                     .hereName = QStringLiteral("Desk")});
        receive(cast);
        ASSERT_TRUE(cast.attached);
        CastLocalPlayer& there = *cast.attached;
        if (!sent.autoplay) {
            EXPECT_TRUE(test::runUntil([&] { return there.position() >= Millis(sent.at - 1'000); }, 8'000))
                << "waits at " << there.position().count() << " ms, sent from " << sent.at << " ms";
            EXPECT_FALSE(there.playing());
            there.play();
        }
        EXPECT_TRUE(test::runUntil([&] { return there.playing() && there.position() >= Millis(sent.at + 500); }, 20'000))
            << "at " << there.position().count() << " ms, sent from " << sent.at << " ms";
        EXPECT_LT(there.position(), Millis(sent.at + 15'000));
        here.leave();
        EXPECT_TRUE(cast.isOver());
    }
}

} // namespace
} // namespace parvolan
