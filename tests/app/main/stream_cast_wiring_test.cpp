// The program's own services carry a file of a connected device from its stream to a receiver:
// the stream proxy the viewers play from is the one casting shares, the music player plays a
// device's songs from it, and the browser desktops polling the web file server join the places
// a file can be opened on.

#include "app/main/app_services.h"
#include "app/main/music_wiring.h"
#include "app/presentation/cast/velk_cast_context.h"
#include "app/presentation/video/video_context.h"
#include "app/presentation/remote/remote_context.h"
#include "app/presentation/remote/velk_remote_folder.h"
#include "app/services/cast/cast_service.h"
#include "app/services/file_server/web_desktop_commands_feature.h"
#include "app/services/hub/device_hub.h"
#include "app/services/peer/features/files/remote_file_feeds.h"
#include "app/services/playback/music_player.h"
#include "app/services/playback/remote_tracks.h"
#include "app/services/transfers/peer_streams.h"
#include "tests/app/services/cast/fake_cast_parts.h"
#include "tests/support/hub_test_support.h"
#include "tests/support/test_env.h"
#include "tests/support/test_files.h"
#include "tests/support/two_hubs.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvolan;
using namespace std::chrono_literals;
using parvolan::test::await;
using parvolan::test::runUntil;

namespace {

// What a receiver would get: the status and the body of a ranged GET.
std::pair<int, QByteArray> fetch(const QUrl& address, const QByteArray& range) {
    QNetworkAccessManager manager;
    QNetworkRequest request(address);
    request.setRawHeader("Range", range);
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    if (!runUntil([&] { return reply->isFinished(); }, 10'000))
        return {0, {}};
    return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
}

// An mp3 tone of `seconds` made by the ffmpeg tool, as its bytes; empty when it cannot be made.
QByteArray toneOf(const QString& path, double seconds) {
    QProcess process;
    process.start(QStringLiteral("ffmpeg"), {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                                             QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                             QStringLiteral("sine=frequency=440:duration=%1").arg(seconds), path});
    if (!process.waitForFinished(60'000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

Task<std::unique_ptr<CastSession>> receiverTakes(std::vector<CastStart>* starts, CastStart start) {
    starts->push_back(start);
    co_return std::make_unique<test::FakeCastSession>([] { return QDateTime::currentMSecsSinceEpoch(); });
}

class StreamCastWiringTest : public ::testing::Test {
protected:
    void SetUp() override {
        const quint16 here = test::freeUdpPort();
        const quint16 there = test::freeUdpPort();
        AppServices::Options options;
        options.settingsPath = m_dir.filePath(QStringLiteral("settings.json"));
        options.hub.server.address = QHostAddress::LocalHost;
        options.hub.server.port = 0;
        options.hub.server.receivedFolder = m_dir.filePath(QStringLiteral("received"));
        options.hub.identityDir = m_dir.filePath(QStringLiteral("secure-peer"));
        options.hub.discovery.port = here;
        options.hub.discovery.targetPort = there;
        options.hub.discovery.broadcastTargets = [] { return QList<QHostAddress>{QHostAddress::LocalHost}; };
        options.hub.discovery.interfaceAddresses = [] { return QList<QHostAddress>{QHostAddress::LocalHost}; };
        options.hub.client.connectLimit = 2'000ms;
        options.followDesktop = false;
        // The media server names this address to receivers; the test's receiver reaches it on
        // loopback, the one network of the namespace tests run in.
        options.castMedia.interfaces = [] {
            return QList<net::InterfaceAddress>{{"eth0", QHostAddress(QStringLiteral("10.0.0.1"))}};
        };
        m_services = std::make_unique<AppServices>(std::move(options));
        m_services->hub().setRoot(m_dir.filePath(QStringLiteral("home")));
        m_other = std::make_unique<test::Device>(m_dir.filePath(QStringLiteral("B")), QStringLiteral("B"), there, here,
                                                 nullptr);
    }
    void TearDown() override {
        m_services.reset();
        m_other.reset();
        test::drainEvents();
    }

    // This program connects to the other device, whose owner lets it read its files.
    std::shared_ptr<SecurePeerClient> connectToOther() {
        await(m_services->hub().startNearby());
        await(m_other->hub->startNearby());
        m_other->hub->hooks().askNearby = [](std::shared_ptr<PeerRequest>) -> Task<std::optional<PeerGrant>> {
            PeerGrant grant;
            grant.permission = PeerPermission::read;
            co_return grant;
        };
        const auto connecting = m_services->pairing().connect(m_other->codeLink());
        return await(connecting.future());
    }

    QTemporaryDir m_dir{test::sandboxRoot() + QStringLiteral("/stream-cast-XXXXXX")};
    std::unique_ptr<AppServices> m_services;
    std::unique_ptr<test::Device> m_other;
};

TEST_F(StreamCastWiringTest, AConnectedDevicesVideoPlaysHereFromItsStreamAndCastsFromIt) {
    const QByteArray film = test::pattern(300'000);
    ASSERT_TRUE(test::writeFile(m_other->folder + QStringLiteral("/files/Trip/clip.mp4"), film));
    const std::shared_ptr<SecurePeerClient> client = connectToOther();
    ASSERT_NE(client, nullptr);

    // The viewers and casting read the same streams as the program that made them.
    PeerStreams& streams = m_services->streams();
    EXPECT_EQ(VideoContext::current().streams, &streams);
    EXPECT_EQ(RemoteContext::current().streams, &streams);
    const RemoteStreamEntry entry{.path = QStringLiteral("/Trip/clip.mp4"), .name = QStringLiteral("clip.mp4"),
                                  .size = film.size()};
    const PeerStream stream = await(streams.open(streamDeviceOf(client), entry));
    const std::optional<QUrl> local = streams.uriFor(stream.path());
    ASSERT_TRUE(local);
    EXPECT_EQ(fetch(*local, "bytes=0-"), std::make_pair(206, film)) << "a player here gets the whole file";

    std::vector<CastStart> starts;
    m_services->cast().setStarter(CastKind::dlna,
                                  [&starts](CastTarget, CastStart start) { return receiverTakes(&starts, start); });
    CastTarget tv;
    tv.id = QStringLiteral("uuid:tv");
    tv.name = QStringLiteral("TV");
    tv.kind = CastKind::dlna;
    tv.host = QHostAddress::LocalHost;
    tv.pictures = tv.sound = true;
    const auto playback = await(m_services->cast().cast(CastMode::both, stream.path(), tv, true));
    ASSERT_NE(playback, nullptr);
    ASSERT_EQ(starts.size(), 1u);
    QUrl media = starts.front().media;
    EXPECT_EQ(media.host(), QStringLiteral("10.0.0.1"));
    media.setHost(QStringLiteral("127.0.0.1"));
    EXPECT_EQ(starts.front().title, QStringLiteral("clip"));
    // The viewer may go: the running cast holds the stream the receiver reads.
    stream.release();
    const auto [status, body] = fetch(media, "bytes=1000-1999");
    EXPECT_EQ(status, 206);
    EXPECT_EQ(body, film.mid(1000, 1000)) << "the receiver is passed the other device's bytes";

    await(m_services->cast().stop(false));
    EXPECT_FALSE(streams.isStream(stream.path())) << "the stream goes with its last holder";
}

TEST_F(StreamCastWiringTest, AConnectedDevicesSongsPlayInTheMusicPlayerFromStreamsHeldWhileQueued) {
    const QByteArray one = toneOf(m_dir.filePath(QStringLiteral("one.mp3")), 1.5);
    const QByteArray two = toneOf(m_dir.filePath(QStringLiteral("two.mp3")), 1.0);
    ASSERT_FALSE(one.isEmpty());
    ASSERT_FALSE(two.isEmpty());
    ASSERT_TRUE(test::writeFile(m_other->folder + QStringLiteral("/files/Music/one.mp3"), one));
    ASSERT_TRUE(test::writeFile(m_other->folder + QStringLiteral("/files/Music/two.mp3"), two));
    ASSERT_TRUE(test::writeFile(m_other->folder + QStringLiteral("/files/Music/notes.txt"), "not a song"));
    const std::shared_ptr<SecurePeerClient> client = connectToOther();
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(RemoteContext::current().remoteTracks, &m_services->music().remoteTracks());

    // The device's page opens a song: the player gets the folder's songs as streams.
    VelkRemoteFolder page;
    page.setFingerprint(client->fingerprint());
    page.setPath(QStringLiteral("/Music"));
    ASSERT_TRUE(runUntil([&] { return !page.loading() && page.items().size() == 3; }, 10'000));
    page.openFile(QStringLiteral("/Music/one.mp3"));
    MusicPlayer& player = m_services->music().player();
    ASSERT_TRUE(runUntil([&] { return player.ready() && player.duration().count() > 0; }, 20'000)) << player.errorText().toStdString();

    // The queue is the folder's songs in the page's order; the text file is no song.
    const QStringList queue = player.queue();
    QStringList names;
    for (const QString& path : queue)
        names.append(QFileInfo(path).fileName());
    QStringList shown;
    for (const QVariant& item : page.items()) {
        const QString name = item.toMap().value(QStringLiteral("name")).toString();
        if (name.endsWith(QLatin1String(".mp3")))
            shown.append(name);
    }
    ASSERT_EQ(names, shown);
    const QString current = player.currentPath().value_or(QString());
    EXPECT_EQ(QFileInfo(current).fileName(), QStringLiteral("one.mp3"));
    EXPECT_FALSE(QFileInfo::exists(current)) << "nothing is copied first";
    EXPECT_EQ(player.title(), QStringLiteral("one"));
    EXPECT_NEAR(player.durationMs(), 1500, 250) << "the decoder read the song through its stream";
    // The other song's stream is open while it waits in the queue, and serves ranges as a file.
    PeerStreams& streams = m_services->streams();
    const std::optional<QUrl> next = streams.uriFor(queue[names.indexOf(QStringLiteral("two.mp3"))]);
    ASSERT_TRUE(next);
    EXPECT_EQ(fetch(*next, "bytes=100-199"), std::make_pair(206, two.mid(100, 100)));

    // Songs chosen together make the queue, without the rest of the folder; the first queue's
    // streams go with it.
    const QString firstSong = queue[names.indexOf(QStringLiteral("one.mp3"))];
    page.playSongs(QStringLiteral("/Music/two.mp3"), {QStringLiteral("/Music/two.mp3"), QStringLiteral("/Music/notes.txt")});
    ASSERT_TRUE(runUntil([&] { return player.queue().size() == 1 && player.ready() && !streams.isStream(firstSong); }, 20'000))
        << player.queue().join(QLatin1Char(' ')).toStdString();
    const QString chosen = player.queue().constFirst();
    EXPECT_EQ(QFileInfo(chosen).fileName(), QStringLiteral("two.mp3"));

    await(player.close());
    EXPECT_TRUE(runUntil([&] { return !streams.isStream(chosen); }, 5'000)) << "the player let go, and so do the streams";
    EXPECT_EQ(m_services->music().remoteTracks().held(), 0);
}

TEST_F(StreamCastWiringTest, BrowserDesktopsPollingTheWebServerArePlacesToOpenAFileOn) {
    const auto& destinations = VelkCastContext::current().destinations;
    ASSERT_TRUE(destinations);
    EXPECT_TRUE(destinations().isEmpty());
    m_services->webDesktops().commands().poll(QString(64, QLatin1Char('a')), QStringLiteral("127.0.0.1"));
    const QList<ViewerDestination> places = destinations();
    ASSERT_EQ(places.size(), 1);
    EXPECT_EQ(places[0].name, QStringLiteral("Web desktop 1"));
    EXPECT_TRUE(places[0].web);
}

} // namespace
