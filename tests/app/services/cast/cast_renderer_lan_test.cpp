// Run by tests/lan/cast_renderer_hosts.sh on the first of two virtual hosts, with a real DLNA
// renderer (gmediarender) on the second; disabled in a plain run of the test program.

#include "app/services/cast/cast_media_server.h"
#include "app/services/cast/dlna_finder.h"
#include "app/services/cast/cast_service.h"
#include "app/services/cast/dlna_http.h"
#include "app/services/cast/dlna_session.h"

#include "tests/app/services/cast/fake_cast_parts.h"

#include "tests/support/test_env.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

namespace parvolan {
namespace {

using test::await;
using test::runUntil;

// A WAV file of silence, long enough to pause and play again before it ends.
QString writeSilence(const QTemporaryDir& dir, int seconds) {
    // One channel of 8-bit samples takes one byte per sample, so bytes per second equal the rate:
    // 30 seconds make 240,000 bytes.
    const quint32 rate = 8000;
    const quint32 bytes = rate * quint32(seconds);
    QByteArray wav;
    auto le32 = [&wav](quint32 v) { char b[4]; qToLittleEndian(v, b); wav.append(b, 4); };
    auto le16 = [&wav](quint16 v) { char b[2]; qToLittleEndian(v, b); wav.append(b, 2); };
    wav.append("RIFF");
    // The RIFF size leaves out its own eight bytes: 4 for WAVE, 24 for the format chunk and 8 for
    // the data header make 36, and the samples come on top.
    le32(36 + bytes);
    wav.append("WAVEfmt ");
    le32(16);
    le16(1);    // PCM
    le16(1);    // mono
    le32(rate);
    le32(rate); // bytes per second at 8 bits
    le16(1);
    le16(8);
    wav.append("data");
    le32(bytes);
    // 8-bit WAV samples are unsigned with their middle at 0x80, so this value is silence; zeros
    // would be a constant full deflection.
    wav.append(QByteArray(int(bytes), char(0x80)));
    const QString path = dir.filePath(QStringLiteral("silence.wav"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(wav);
    return path;
}

// Refreshes until the renderer reports what `wanted` waits for.
bool refreshUntil(DlnaSession& session, const std::function<bool(const CastStatus&)>& wanted) {
    // A hundred rounds with a pause of 200 ms each give the renderer at least 20 seconds. The
    // status is looked at before the closed flag, so a last report that fits still counts.
    for (int i = 0; i < 100; ++i) {
        await(session.refresh());
        if (wanted(session.status()))
            return true;
        if (session.isClosed())
            return false;
        // A predicate that is never true turns runUntil into a pause that keeps events running,
        // which the media server in this same process needs to answer the renderer.
        test::runUntil([] { return false; }, 200);
    }
    return false;
}

// The DISABLED_ prefix makes GoogleTest skip the test unless disabled tests are asked for
// explicitly.
TEST(CastRendererLan, DISABLED_Caster) {
    DlnaFinder finder;
    finder.look();
    ASSERT_TRUE(runUntil([&] { return !finder.found().isEmpty(); }, 30'000)) << "no renderer answered the search";
    const CastTarget target = finder.found().first();
    finder.stop();
    EXPECT_EQ(target.name, "Lan renderer");
    EXPECT_EQ(target.host, QHostAddress(QStringLiteral("10.77.0.2")));

    QTemporaryDir dir;
    const QString file = writeSilence(dir, 30);
    CastMediaServer server;
    int fetched = 0;
    QObject::connect(&server, &CastMediaServer::fetched, [&] { ++fetched; });
    // Naming the renderer's host does two things: it picks the interface that faces it, and it
    // ties the share to that one address.
    const QUrl media = await(server.share(QStringLiteral("audio/wav"), file, std::nullopt, QStringLiteral("silence.wav"),
                                          target.host));
    EXPECT_EQ(media.host(), "10.77.0.1") << "the address on the renderer's network";

    auto session = await(DlnaSession::start(
        target, {.startAt = Millis(0), .autoplay = true, .contentType = QStringLiteral("audio/wav"),
                 .mediaAddress = media.toString(), .title = QStringLiteral("Silence")},
        {}));
    // Playing alone is not enough, as a renderer may report it while it is still loading.
    ASSERT_TRUE(refreshUntil(*session, [](const CastStatus& s) { return s.playing && !s.buffering; }))
        << "the renderer did not play the shared file";
    EXPECT_TRUE(runUntil([&] { return fetched >= 1; }, 10'000)) << "the renderer never fetched the shared file";

    // The address is the renderer's alone: this host asking for it is refused.
    QNetworkAccessManager other;
    std::unique_ptr<QNetworkReply> stolen(other.get(QNetworkRequest(media)));
    ASSERT_TRUE(runUntil([&] { return stolen->isFinished(); }, 10'000));
    EXPECT_EQ(stolen->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 403);

    await(session->pause());
    EXPECT_TRUE(refreshUntil(*session, [](const CastStatus& s) { return !s.playing; })) << "pause did not hold";
    await(session->play());
    EXPECT_TRUE(refreshUntil(*session, [](const CastStatus& s) { return s.playing && !s.buffering; }));
    await(session->seek(Millis(20'000)));
    // One second of slack is allowed below the 20,000 ms asked for.
    EXPECT_TRUE(refreshUntil(*session, [](const CastStatus& s) { return s.position >= Millis(19'000); }))
        << "seek did not move the renderer; it reports " << session->status().position.count() << " ms";
    await(session->stop());
    EXPECT_TRUE(session->isClosed());
    // This was the single share, so withdrawing it also stops the server.
    server.unshare(media);
    EXPECT_FALSE(server.isRunning());
}

// A cast that starts past the beginning plays from there: the renderer, asked apart from the
// session (which is never refreshed here), is never seen playing a whole second from 0:00.
TEST(CastRendererLan, DISABLED_StartsAtThePlace) {
    DlnaFinder finder;
    finder.look();
    ASSERT_TRUE(runUntil([&] { return !finder.found().isEmpty(); }, 30'000)) << "no renderer answered the search";
    const CastTarget target = finder.found().first();
    finder.stop();
    // The device description is fetched here a second time, apart from the session, to learn the
    // control address for the direct position queries below.
    const std::unique_ptr<QNetworkAccessManager> client = makeDlnaClient();
    const std::optional<DlnaAnswer> description =
        await(dlnaFetch(client.get(), *target.location, "GET", {}, {}, {}, Millis(6'000), Millis(6'000)));
    ASSERT_TRUE(description && description->status == 200);
    const std::optional<DlnaDevice> device = DlnaDevice::parse(description->body, *target.location);
    ASSERT_TRUE(device);

    QTemporaryDir dir;
    const QString file = writeSilence(dir, 60);
    CastMediaServer server;
    const QUrl media = await(server.share(QStringLiteral("audio/wav"), file, std::nullopt, QStringLiteral("silence.wav"),
                                          target.host));
    const Millis start(30'000);
    auto session = await(DlnaSession::start(
        target, {.startAt = start, .autoplay = true, .contentType = QStringLiteral("audio/wav"),
                 .mediaAddress = media.toString(), .title = QStringLiteral("Silence")},
        {}));
    QList<qint64> seen;
    QElapsedTimer since;
    since.start();
    std::optional<qint64> arrivedAfter;
    // Polling goes on for 1.5 seconds after the place is reached, to catch a fall back to the
    // beginning, and gives up after 6 seconds in all.
    while (since.elapsed() < 6'000 && !(arrivedAfter && since.elapsed() > *arrivedAfter + 1'500)) {
        const QMap<QString, QString> position = await(
            dlnaAction(client.get(), device->avTransport, DlnaService::kAvTransport, QStringLiteral("GetPositionInfo"),
                       {{QStringLiteral("InstanceID"), QStringLiteral("0")}}));
        // A time that cannot be read becomes -1 ms, which counts neither as arrival nor, in the
        // check below, as playing from the beginning.
        const Millis at = dlnaTime(position.value(QStringLiteral("RelTime"))).value_or(Millis(-1));
        seen.append(at.count());
        if (!arrivedAfter && at >= start - Millis(1'000))
            arrivedAfter = since.elapsed();
        test::runUntil([] { return false; }, 100);
    }
    QStringList shown;
    for (const qint64 at : seen)
        shown.append(QString::number(at));
    const std::string told = shown.join(QStringLiteral(", ")).toStdString();
    ASSERT_TRUE(arrivedAfter) << "the renderer never reached the start; it reported (ms) " << told;
    // The time runs from the moment start returned, not from the request to play.
    EXPECT_LT(*arrivedAfter, 2'000) << told;
    // With a start at 30,000 ms, a reading must lie below 1,000 or from 29,000 up. Anything
    // between, say 1,000 or 2,000, means the renderer had been playing from the beginning.
    for (const qint64 at : seen)
        EXPECT_TRUE(at < 1'000 || at >= start.count() - 1'000) << "played from the beginning: " << told;
    await(session->stop());
    server.unshare(media);
}

// The whole road through the cast service: the renderer is listed, a video cast to it plays
// from the media server, pause and seek reach it, and stopping hands the place back here.
TEST(CastRendererLan, DISABLED_ServiceCasts) {
    QTemporaryDir dir;
    const QString file = writeSilence(dir, 60);
    const QString video = dir.filePath(QStringLiteral("holiday.mkv"));
    // Only the name changes; the content is still the WAV data written above.
    ASSERT_TRUE(QFile::rename(file, video));
    qint64 now = QDateTime::currentMSecsSinceEpoch();
    // This clock stands still unless the test moves it, so the ten-minute share cannot run out
    // however long the renderer takes.
    CastMediaServer server({.shareLife = Millis(10 * 60'000), .clock = [&now] { return now; }});
    int fetched = 0;
    QObject::connect(&server, &CastMediaServer::fetched, [&] { ++fetched; });
    // No resume store is given, and the ticks are real here, twice a second. The status therefore
    // renews itself, and the waits below need only watch it.
    CastService service(server, nullptr, {.tickEvery = Millis(500)});
    service.look();
    ASSERT_TRUE(runUntil([&] { return !service.found().isEmpty(); }, 30'000)) << "the renderer is not listed";
    const CastTarget target = service.found().first();
    EXPECT_EQ(target.name, "Lan renderer");
    EXPECT_EQ(target.kind, CastKind::dlna);

    test::FakeLocalPlayer player;
    player.isPlaying = true;
    player.at = Millis(0);
    auto playback = await(service.cast(CastMode::both, video, target, true, std::nullopt, &player));
    EXPECT_FALSE(player.isPlaying) << "the player here waits while the renderer plays";
    ASSERT_TRUE(runUntil([&] { return playback->status().playing && !playback->status().buffering; }, 30'000))
        << "the renderer did not play the cast";
    EXPECT_GE(fetched, 1);

    // The address works for the renderer alone, and only while the share lasts: here it is
    // refused for the address (403), and once expired it is unknown (404).
    const QUrl media = playback->mediaAddress();
    QNetworkAccessManager other;
    // A request that does not finish within ten seconds carries no status attribute and yields 0,
    // which matches none of the expected codes.
    const auto statusOf = [&other](const QUrl& url) {
        std::unique_ptr<QNetworkReply> reply(other.get(QNetworkRequest(url)));
        runUntil([&] { return reply->isFinished(); }, 10'000);
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    };
    EXPECT_EQ(statusOf(media), 403);
    QUrl tokenless = media;
    // Without the token the path has one segment after /m, so no share can be found: 404, where
    // the right token from the wrong host gave 403.
    tokenless.setPath(QStringLiteral("/m/%1").arg(media.fileName()));
    EXPECT_EQ(statusOf(tokenless), 404);

    await(playback->pause());
    EXPECT_TRUE(runUntil([&] { return !playback->status().playing; }, 15'000)) << "pause did not hold";
    // The seek is sent while the renderer is paused; playback must then go on from the new place,
    // again with one second of slack.
    await(playback->seek(Millis(30'000)));
    await(playback->play());
    EXPECT_TRUE(runUntil([&] { return playback->status().playing && playback->position() >= Millis(29'000); }, 20'000))
        << "seek did not move the renderer; it reports " << playback->position().count() << " ms";
    // The place is read before the stop, and the renderer plays on until the stop reaches it. The
    // player here may thus land up to 5 seconds later, or 2 seconds earlier: for 30,000 ms,
    // between 28,000 and 35,000.
    const Millis there = playback->position();
    await(playback->stop(true));
    EXPECT_TRUE(playback->isOver());
    EXPECT_FALSE(service.current());
    EXPECT_GE(player.at, there - Millis(2'000)) << "the place comes back here";
    EXPECT_LE(player.at, there + Millis(5'000));
    EXPECT_TRUE(player.isPlaying) << "this device takes over, playing";
    EXPECT_FALSE(server.isRunning()) << "the share is withdrawn";

    // A share that outlived its time is refused even to the address it was made for.
    CastMediaServer expiring({.shareLife = Millis(1'000), .clock = [&now] { return now; }});
    const QUrl old = await(expiring.share(QStringLiteral("video/mp4"), video, std::nullopt, QStringLiteral("holiday.mkv"),
                                          std::nullopt));
    EXPECT_EQ(statusOf(old), 200) << "any local address may fetch a share made for no receiver";
    // The share lives 1,000 ms on the test's clock, so a step of 2,000 puts it past its end
    // without waiting.
    now += 2'000;
    EXPECT_EQ(statusOf(old), 404);
    service.stopLooking();
}

} // namespace
} // namespace parvolan
