/*
 * Plays both ends of a cast within one process. CastFeatureTest runs a peer server with
 * CastFeature registered and pairs a client with it; a ParvolanCastSession on that client opens a
 * cast, the receiver puts the question to the owner's desk, and an accepted cast is handed to the
 * showWith callback, which attaches a ScreenPlayer. Commands from the session then end up in that
 * player, so a test can compare what the session reports with what the player did. The later tests
 * leave the server out and call CastReceiver directly, passing the device's key themselves.
 */
#include "app/services/peer/common/peer_errors.h"
#include "app/services/peer/features/cast/cast_feature.h"
#include "app/services/peer/features/cast/cast_receiver.h"
#include "app/services/peer/features/cast/parvolan_cast_session.h"

#include "tests/support/peer_server_fixture.h"

#include <QCoroTimer>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace parvolan {
namespace {

using test::await;
using test::runUntil;

// A player of the receiver screen that does what it is told at once.
class ScreenPlayer : public CastLocalPlayer {
public:
    // Tests set and read these fields directly. No time passes in this player: `at` moves only by
    // seek() or by a test's own assignment.
    bool ready = true;
    Millis at{0};
    bool isPlaying = false;
    double volume = 1.0;
    bool initialised() const override { return ready; }
    Millis position() const override { return at; }
    // A fixed length; a cast counts as ended once `at` has reached these 100 000 ms and the player
    // is stopped.
    std::optional<Millis> duration() const override { return Millis(100'000); }
    bool playing() const override { return isPlaying; }
    void play() override { isPlaying = true; emit changed(); }
    void pause() override { isPlaying = false; emit changed(); }
    void seek(Millis position) override { at = position; emit changed(); }
    void setSpeed(double) override {}
    void setVolume(double value) override { volume = value; }
    // Setting `broken` emits no signal, so a failure can only be noticed by reading the player.
    bool failed() const override { return broken; }
    bool broken = false;
};

// Nothing is fetched from here, since ScreenPlayer never looks at the media. The address still
// needs the form that mediaAddressOf takes, or the open would be refused.
const QUrl kMedia(QStringLiteral("http://10.0.0.1:4000/m/0123abcd/film.mp4"));

// The owner's answer to a cast on the desk, always `yes`.
Task<std::optional<QVariant>> answerCast(bool yes) {
    co_return QVariant(yes);
}

// Says yes only after `wait`. The default of 2 s lies far beyond the 30 ms limit it is tested
// against; a shorter wait leaves a gap in which a test can change something while the question is
// open.
Task<std::optional<QVariant>> answerCastLate(Millis wait = Millis(2'000)) {
    co_await QCoro::sleepFor(wait);
    co_return QVariant(true);
}

class CastFeatureTest : public test::PeerServerTest {
protected:
    // Static, with the fixture passed as an argument: a coroutine copies its parameters into its
    // own frame, while the captures of a lambda coroutine stay in the lambda object and are lost
    // if that goes first.
    static Task<std::optional<QVariant>> answered(CastFeatureTest* test, OwnerQuestion question) {
        test->asked.append(QStringLiteral("%1|%2|%3").arg(question.device, question.what.value(owner_words::kTitle).toString(),
                                                          question.what.value(owner_words::kMode).toString()));
        // Read when the question is answered, so a test can change `accept` between two casts.
        co_return QVariant(test->accept);
    }
    std::shared_ptr<OwnerQuestions> m_desk = std::make_shared<OwnerQuestions>();
    void SetUp() override {
        PeerServerTest::SetUp();
        makeServer(loopbackOptions(), false);
        m_desk->answerWith(this, OwnerQuestion::kCast, [this](OwnerQuestion question) { return answered(this, question); });
        m_receiver =
            std::make_unique<CastReceiver>(CastReceiver::Options{.hereName = QStringLiteral("Desk"), .owner = m_desk});
        // The receiver's casts are its own kind, which the test reads further than a screen does.
        m_receiver->showWith([this](ReceivedCast* cast) {
            shown = static_cast<CastHere*>(cast);
            cast->attach(&player);
        });
        // Registered before start(), so the feature is in place by the time the client paired
        // below can send anything.
        m_service->registerFeature(std::make_shared<CastFeature>(m_service->state(), m_receiver.get()));
        await(m_service->start());
        m_client = paired(PeerPermission::edit);
    }

    CastTarget desk() const {
        CastTarget target;
        target.id = QStringLiteral("pv:desk");
        target.name = QStringLiteral("Desk");
        target.kind = CastKind::parvolan;
        return target;
    }

    // The session gets a bare pointer to the client, so m_client has to stay alive as long as a
    // session made here is used.
    Task<std::unique_ptr<ParvolanCastSession>> cast(CastMode mode = CastMode::both, Millis at = Millis(0)) {
        return ParvolanCastSession::start(desk(), m_client.get(),
                                          {.at = at, .autoplay = true, .contentType = QStringLiteral("video/mp4"),
                                           .media = kMedia, .mode = mode, .title = QStringLiteral("Film")},
                                          {});
    }

    // Gives the message of a CastFailed, or "(started)" when the cast came up; that session is
    // dropped at once. Another kind of exception is not caught and fails the test.
    QString failureOf(Task<std::unique_ptr<ParvolanCastSession>> start) {
        try {
            await(std::move(start));
        } catch (const CastFailed& e) {
            return e.message();
        }
        return QStringLiteral("(started)");
    }

    // Sends a raw open, past the checks a session might make itself. 200 stands for a post that
    // did not throw.
    int statusOf(QJsonObject body) {
        try {
            await(m_client->post(QStringLiteral("/cast/open"), std::move(body)));
        } catch (const PeerRequestException& e) {
            return e.status();
        }
        return 200;
    }

    bool accept = true;
    QStringList asked;
    // Becomes null when the cast is deleted, which is why tests assert it before they look inside.
    QPointer<CastHere> shown;
    ScreenPlayer player;
    // Declared after `shown` and `player`, so it is destroyed before them: its cast is attached to
    // the player and its callback writes `shown`.
    std::unique_ptr<CastReceiver> m_receiver;
    std::shared_ptr<SecurePeerClient> m_client;
};

// Follows one cast from open to stop. The start position of 83 000 ms has to arrive unchanged in
// the facts, and each command is checked in the player itself, not just in the session's own
// status. After stop() the ended cast can still be read through `shown`, although the receiver no
// longer counts it as current.
TEST_F(CastFeatureTest, AnAllowedCastPlaysHereAndIsSteeredFromThere) {
    auto session = await(cast(CastMode::both, Millis(83'000)));
    EXPECT_EQ(asked, QStringList{"Phone|Film|both"});
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(session->id()).hasMatch()) << session->id().toStdString();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->facts().uri, kMedia);
    EXPECT_EQ(shown->facts().startAt, Millis(83'000));
    EXPECT_EQ(m_receiver->current(), shown.data());

    await(session->pause());
    EXPECT_FALSE(session->status().playing) << "paused at once, before the other device says so";
    await(session->seek(Millis(40'000)));
    EXPECT_EQ(player.at, Millis(40'000));
    await(session->play());
    EXPECT_TRUE(player.isPlaying);
    await(session->setMuted(true));
    EXPECT_EQ(player.volume, 0.0);
    await(session->refresh());
    EXPECT_TRUE(session->status().playing);
    EXPECT_TRUE(session->status().muted);
    EXPECT_EQ(session->status().length, Millis(100'000));

    // Another device reaches none of it.
    auto other = paired(PeerPermission::edit);
    // The second device has the same edit permission, but a cast answers only to the device that
    // opened it. Others get the 404 of a cast that does not exist.
    try {
        await(PeerCastCalls::state(*other, session->id()));
        ADD_FAILURE() << "another device read the cast";
    } catch (const PeerRequestException& e) {
        EXPECT_EQ(e.status(), 404);
        EXPECT_EQ(e.message(), "No such cast");
    }

    await(session->stop());
    EXPECT_TRUE(session->isClosed());
    EXPECT_TRUE(shown->isOver()) << "leaving there ends it here";
    EXPECT_EQ(m_receiver->current(), nullptr);
}

// Nothing is pushed to the session in this test: it learns of the end when refresh() reads the
// state.
TEST_F(CastFeatureTest, TheReceiverEndingItEndsItThere) {
    auto session = await(cast());
    ASSERT_TRUE(shown);
    shown->end();
    await(session->refresh());
    EXPECT_TRUE(session->isClosed());
}

// The media not playing there (the player failed to fetch or read it) ends the cast with the
// other device's words, rather than leaving it shown as paused there.
TEST_F(CastFeatureTest, APlayerThatFailsThereEndsTheCastWithItsWords) {
    auto session = await(cast());
    ASSERT_TRUE(shown);
    player.broken = true;
    await(session->refresh());
    EXPECT_TRUE(session->isClosed());
    EXPECT_EQ(session->status().error, QStringLiteral("It could not play on Desk"));
}

// The first two opens are refused by the owner and the third is accepted, which uses up the three
// of this minute. The fourth is turned away before the owner is asked, so the desk has seen three
// questions, not four.
TEST_F(CastFeatureTest, RefusalsAndTheMinutesLimit) {
    accept = false;
    EXPECT_EQ(failureOf(cast()), "Desk said no");
    EXPECT_EQ(failureOf(cast()), "Desk said no");
    accept = true;
    EXPECT_NE(failureOf(cast()), "Desk said no");
    // A fourth open within the minute waits, refused ones counted too.
    EXPECT_EQ(failureOf(cast()), "Please wait before casting again");
    EXPECT_EQ(asked.size(), 3);
}

// Tests both sides of each limit: 100 characters of title pass and 101 do not, a start of 0 passes
// and -1 does not. The good body names no mode, so that field may be left out. Three posts stay
// within the three opens a minute, so that limit cannot interfere.
TEST_F(CastFeatureTest, MalformedOpensAreInvalid) {
    const QJsonObject good{{"media", kMedia.toString()}, {"title", QString(100, QChar('t'))}, {"at", 0}};
    EXPECT_EQ(statusOf(good), 200);
    QJsonObject longTitle = good;
    longTitle["title"] = QString(101, QChar('t'));
    EXPECT_EQ(statusOf(longTitle), 400);
    QJsonObject backwards = good;
    backwards["at"] = -1;
    EXPECT_EQ(statusOf(backwards), 400);
}

TEST(CastFeatureAddressTest, OnlyMediaOfThisNetworkUnderM) {
    const struct {
        const char* address;
        bool taken;
    } cases[] = {
        {"http://10.0.0.1:4000/m/tok/a.mp4", true},     {"http://192.168.1.9/m/tok/x", true},
        {"http://[fd12::1]:80/m/tok/x", true},          {"http://192.168.1.9/m/x", false},
        {"https://10.0.0.1/m/x", false},
        {"http://tv.local/m/x", false},                 {"http://8.8.8.8/m/x", false},
        {"http://10.0.0.1/media/x", false},             {"http://127.0.0.1:4000/m/x", false},
        {"http://user@10.0.0.1/m/x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CastFeature::mediaAddressOf(QString::fromLatin1(c.address)).has_value(), c.taken) << c.address;
}

// The receiving side without the peer link: the questions, at most one live cast, and what a poll reads.
struct ReceiverRig {
    // The receiver's clock, which stands still unless a test moves it.
    qint64 now = 1'700'000'000'000;
    std::shared_ptr<OwnerQuestions> desk = std::make_shared<OwnerQuestions>();
    // The clock captures `this`, so a rig must stay where it was made. `desk` is declared first
    // because this initialiser reads it. Ended casts are kept for only 20 ms, so a test can wait
    // for one to be forgotten.
    CastReceiver receiver{{.clock = [this] { return now; }, .keepEnded = Millis(20), .hereName = "Desk",
                           .answerWithin = Millis(60'000), .owner = desk}};
    // Bare pointers in the order the casts were shown; nothing here keeps a cast alive. No player
    // is attached either, which leaves each test to choose when that happens.
    std::vector<CastHere*> shown;
    ReceiverRig() {
        desk->answerWith(this, OwnerQuestion::kCast, [](OwnerQuestion) { return answerCast(true); });
        receiver.showWith([this](ReceivedCast* cast) { shown.push_back(static_cast<CastHere*>(cast)); });
    }
    // `key` stands for the device that casts, and later calls must give the same one. A refused
    // open comes back as an empty string.
    QString open(QString mode = "both", bool autoplay = true, QString key = "token-a") {
        return await(receiver.open({Millis(83'000), autoplay, "Phone", key, kMedia, mode, "Film"})).value_or("");
    }
};

// Without a player the state is made from the request: the position is the asked 83 000 ms, the
// length is null and the cast is buffering. Once a player is attached, its own values count.
TEST(CastReceiverTest, BeforeThePlayerOpensAndAfter) {
    ReceiverRig rig;
    const QString id = rig.open("sideways", false);
    ASSERT_EQ(rig.shown.size(), 1u);
    EXPECT_EQ(rig.shown[0]->facts().mode, CastMode::both) << "an unknown mode plays whole";
    QJsonObject state = *rig.receiver.state(id, "token-a");
    EXPECT_EQ(state.value("position").toInt(), 83'000);
    EXPECT_EQ(state.value("playing"), false);
    EXPECT_EQ(state.value("buffering"), true);
    EXPECT_TRUE(state.value("length").isNull());
    EXPECT_FALSE(rig.receiver.state(id, "token-b")) << "another device's key";

    ScreenPlayer player;
    player.at = Millis(10'000);
    rig.shown[0]->attach(&player);
    // A negative or fractional position is ignored, yet control() still answers true, because the
    // cast was found. The first row also shows that attaching did not move the player from its 10
    // 000 ms.
    const struct {
        QJsonObject command;
        Millis at;
    } seeks[] = {
        {{{"do", "seek"}, {"at", -5}}, Millis(10'000)},
        {{{"do", "seek"}, {"at", 2.5}}, Millis(10'000)},
        {{{"do", "seek"}, {"at", 0}}, Millis(0)},
    };
    for (const auto& s : seeks) {
        EXPECT_TRUE(rig.receiver.control(id, "token-a", s.command));
        EXPECT_EQ(player.at, s.at);
    }
    rig.receiver.control(id, "token-a", {{"do", "volume"}, {"volume", 1.7}});
    EXPECT_EQ(rig.shown[0]->volume(), 1.0);
    rig.receiver.control(id, "token-a", {{"do", "mute"}, {"muted", true}});
    rig.receiver.control(id, "token-a", {{"do", "volume"}, {"volume", 0.5}});
    EXPECT_EQ(player.volume, 0.0) << "silent while muted";
    // A text is not a JSON true, so "yes" counts as unmuting. That lets the 0.5 stored during the
    // mute through to the player.
    rig.receiver.control(id, "token-a", {{"do", "mute"}, {"muted", "yes"}});
    EXPECT_EQ(player.volume, 0.5) << "the new volume on unmute";
    // Written straight to the fields, so changed() is not emitted and the regular reading has to
    // find the end.
    player.at = Millis(100'000);
    player.isPlaying = false;
    // The player is read every 200 ms; at its end and stopped, the cast has ended.
    EXPECT_TRUE(runUntil([&] { return rig.receiver.state(id, "token-a")->value("ended") == true; }));
}

// In this mode the player here is silent from the start, and neither unmuting nor a new volume
// changes that. The state keeps saying muted, so the casting side is told the same.
TEST(CastReceiverTest, TheSoundStaysThereForPictureThere) {
    ReceiverRig rig;
    const QString id = rig.open("pictureThere");
    ScreenPlayer player;
    rig.shown[0]->attach(&player);
    EXPECT_EQ(player.volume, 0.0);
    rig.receiver.control(id, "token-a", {{"do", "mute"}, {"muted", false}});
    rig.receiver.control(id, "token-a", {{"do", "volume"}, {"volume", 0.8}});
    EXPECT_EQ(player.volume, 0.0);
    EXPECT_EQ(rig.receiver.state(id, "token-a")->value("muted"), true);
}

// The second cast takes over although another device opened it. The first stays readable as over
// for the 20 ms of keepEnded, then its state is empty, while the live one remains.
TEST(CastReceiverTest, ASecondCastEndsTheFirstWhichIsForgottenLater) {
    ReceiverRig rig;
    const QString first = rig.open();
    const QString second = rig.open("both", true, "token-b");
    EXPECT_EQ(rig.receiver.state(first, "token-a")->value("over"), true);
    EXPECT_EQ(rig.receiver.current(), rig.shown[1]);
    EXPECT_TRUE(runUntil([&] { return !rig.receiver.state(first, "token-a"); }));
    EXPECT_TRUE(rig.receiver.state(second, "token-b"));
}

TEST(CastReceiverTest, NoAnswerInTimeIsNo) {
    ReceiverRig rig;
    const auto desk = std::make_shared<OwnerQuestions>();
    desk->answerWith(&rig, OwnerQuestion::kCast, [](OwnerQuestion) { return answerCastLate(); });
    CastReceiver late({.answerWithin = Millis(30), .owner = desk});
    // A screen has to be set, or the open could be refused for want of one instead of for the late
    // answer.
    late.showWith([](ReceivedCast*) {});
    EXPECT_FALSE(await(late.open({Millis(0), true, "Phone", "k", kMedia, "both", "Film"})));
    EXPECT_EQ(late.count(), 0);
}

TEST(CastReceiverTest, ScreenClosedWhileTheOwnerIsAskedRefuses) {
    ReceiverRig rig;
    const auto desk = std::make_shared<OwnerQuestions>();
    desk->answerWith(&rig, OwnerQuestion::kCast, [](OwnerQuestion) { return answerCastLate(Millis(20)); });
    CastReceiver receiver({.owner = desk});
    receiver.showWith([](ReceivedCast*) {});
    // Held rather than awaited, so the screen can be taken away while the 20 ms answer is pending.
    // The receiver therefore has to look for a screen again after the yes.
    Task<std::optional<QString>> opening = receiver.open({Millis(0), true, "Phone", "k", kMedia, "both", "Film"});
    receiver.showWith(nullptr);
    EXPECT_FALSE(await(std::move(opening))) << "a yes with nobody left to show it is still no";
    EXPECT_EQ(receiver.count(), 0);
}

} // namespace
} // namespace parvolan
