// The screen channel as the library calls it: starting, sizes, key pictures, repeats of a still
// screen, holds, rates, stops and failures over a drawn screen with the real encoder; the
// information map, the owner's setting as the trust and remote input behind it.
#include "host/screen/h264_decoder.h"
#include "host/screen/screen_feature.h"
#include "host/screen/screen_capture.h"
#include "tests/host/screen/fake_screen_source.h"
#include "tests/host/screen/recording_injector.h"
#include "tests/support/test_env.h"
#include "toolkit/event_channel.h"
#include "toolkit/messenger.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::screen;
using parvolan::test::await;
using parvolan::test::runUntil;

namespace {

// Calls go from `library` through the messenger to the host and are awaited; pictures and notices
// come back through the event channel and collect in `heard`. The drawn screen is shared with the
// capture thread, which is why the fields a test changes during a capture are atomic.
class ScreenFeatureTest : public ::testing::Test {
protected:
    std::shared_ptr<fakes::FakeScreen> drawn = std::make_shared<fakes::FakeScreen>();
    // Owned by the host, which gets it from the factory in SetUp; valid only from that call until
    // the host is reset.
    fakes::RecordingInjector* injector = nullptr;
    bool allowed = false;
    QStringList logged;
    toolkit::Messenger messenger;
    std::unique_ptr<ScreenFeature> host;
    toolkit::MethodChannel library{messenger.libraryEnd(), QStringLiteral("parvolan/screen")};
    toolkit::EventChannel events{messenger.libraryEnd(), QStringLiteral("parvolan/screen/events")};
    std::unique_ptr<toolkit::EventSubscription> listening;
    QList<QVariantMap> heard;

    void SetUp() override {
        ScreenFeature::Options options;
        // Makes a new source for each request, all over the same drawn screen. Copying the shared
        // pointer keeps that screen alive for as long as a source uses it.
        options.source = [screen = drawn] { return std::make_unique<fakes::FakeScreenSource>(screen); };
        options.injector = [this] {
            auto made = std::make_unique<fakes::RecordingInjector>();
            injector = made.get();
            return made;
        };
        options.allowControl = [this] { return allowed; };
        options.log = [this](const QString& line) { logged << line; };
        options.model = ComputerModel{QStringLiteral("Maker"), QStringLiteral("Model 7")};
        // Short, so that a wait of 100 ms covers several looks at the owner's setting.
        options.trustPollMs = 20;
        options.doubleClickSeconds = 0.5;
        host = std::make_unique<ScreenFeature>(messenger.hostEnd(), std::move(options));
        listen();
    }
    // The subscription goes first, while the host and the messenger it was made over still exist.
    void TearDown() override {
        listening.reset();
        host.reset();
    }
    void listen() {
        listening = events.listen();
        QObject::connect(listening.get(), &toolkit::EventSubscription::event, listening.get(),
                         [this](const QVariant& event) { heard << event.toMap(); });
        test::drainEvents();
    }
    QVariant call(const QString& method, const QVariantMap& arguments = {}) {
        return await(library.call(method, arguments));
    }
    // Pictures share the event stream with "controls" and "ended" notices, so they are told apart
    // by their "data". The list is a fresh copy in order of arrival: take it again to see newer
    // ones.
    QList<QVariantMap> frames() const {
        QList<QVariantMap> out;
        for (const QVariantMap& event : heard)
            if (event.contains(QStringLiteral("data")))
                out << event;
        return out;
    }
    // Waits for the next frame after the ones heard so far.
    QVariantMap nextFrame() {
        // Counted at the call, so a picture heard earlier does not satisfy the wait. After a
        // timeout the expectation fails, and the caller gets the last picture heard or an empty
        // map.
        const qsizetype before = frames().size();
        EXPECT_TRUE(runUntil([&] { return frames().size() > before; }, 10'000));
        return frames().isEmpty() ? QVariantMap() : frames().last();
    }
    // Waits for a key picture among the frames after the first `after`: a repeat already on its
    // way when a key was asked for may come first.
    bool keyAfter(qsizetype after) {
        // Looks through everything since `after` on each try, because the key picture may already
        // have been followed by others when the check runs.
        return runUntil([&] {
            const auto all = frames();
            for (qsizetype i = after; i < all.size(); ++i)
                if (all.at(i).value("key").toBool())
                    return true;
            return false;
        }, 10'000);
    }
    // Reads the capture's state on its own thread, so that the read does not race with the
    // capturing. This relies on onCaptureThread returning after the callback has run, since
    // `value` is a local captured by reference. T has to be named by the caller, as it cannot be
    // deduced from a lambda.
    template <typename T> T onCapture(std::function<T(ScreenCapture&)> read) {
        T value{};
        host->onCaptureThread([&](ScreenCapture& capture) { value = read(capture); });
        return value;
    }
};

TEST_F(ScreenFeatureTest, StartSendsAKeyPictureOfTheAskedSizeThatDecodes) {
    EXPECT_EQ(call("start", {{"fps", 45}, {"quality", "hd"}}), QVariant(true));
    const QVariantMap first = nextFrame();
    // "hd" limits the long side to 1280, so the 1920 by 1080 screen becomes 1280 by 720.
    EXPECT_EQ(first.value("w"), QVariant(1280));
    EXPECT_EQ(first.value("h"), QVariant(720));
    EXPECT_EQ(first.value("key"), QVariant(true));
    EXPECT_EQ(first.value("config"), QVariant(true));
    EXPECT_EQ(first.value("turns"), QVariant(0));
    EXPECT_EQ(first.value("facing"), QVariant(false));
    const qint64 age = first.value("age").toLongLong();
    EXPECT_GE(age, 0);
    EXPECT_LE(age, ScreenCapture::kAgeLimitUs);
    const QByteArray data = first.value("data").toByteArray();
    // Must stop the test on failure, because the byte at index 4 is read below.
    ASSERT_GT(data.size(), 5);
    EXPECT_EQ(data.left(4), QByteArray("\x00\x00\x00\x01", 4));
    // The low five bits of the byte after the start code are the H.264 unit type; 7 is a sequence
    // parameter set, which a decoder needs before any picture.
    EXPECT_EQ(data.at(4) & 0x1f, 7);
    H264Decoder decoder;
    const auto picture = decoder.decode(data);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->size(), QSize(1280, 720));
    // The 45 asked for is not an offered rate and is taken as 30, which the log line below shows
    // too.
    EXPECT_EQ(onCapture<int>([](ScreenCapture& c) { return c.ask().fps; }), 30);
    // The first frame is always traced, in the log's one-line form.
    ASSERT_FALSE(logged.isEmpty());
    EXPECT_TRUE(logged.first().startsWith("VelkScreen age=")) << logged.first().toStdString();
    // With no bitrate asked for, the rate is the default of 8,000,000.
    EXPECT_TRUE(logged.first().endsWith(" 1280x720@30 bps=8000000 key=1")) << logged.first().toStdString();
}

TEST_F(ScreenFeatureTest, AStillScreenIsSentAgainAtMostTenTimesASecond) {
    ASSERT_EQ(call("start"), QVariant(true));
    nextFrame();
    const qsizetype before = frames().size();
    QElapsedTimer waited;
    waited.start();
    // The condition is never true, so this handles events for the whole second instead of blocking
    // their delivery.
    runUntil([] { return false; }, 1000);
    const qsizetype repeats = frames().size() - before;
    // Liveness below; the repeater's spacing above, whatever the machine's speed.
    EXPECT_GE(repeats, 2);
    // The time is read after the pictures were counted, so a slow machine widens the limit too.
    // The extra one allows for a repeat that was about to be sent when counting began.
    EXPECT_LE(repeats, waited.elapsed() / ScreenCapture::kRepeatMs + 1);
    for (qsizetype i = before; i < frames().size(); ++i)
        EXPECT_EQ(frames().at(i).value("w"), QVariant(1920));
}

TEST_F(ScreenFeatureTest, StartWhileRunningAsksForAKeyAndKeepsOneCapture) {
    ASSERT_EQ(call("start"), QVariant(true));
    nextFrame();
    ++drawn->version;
    // Waits for an ordinary picture, so the first key picture is out of the way before the second
    // start asks for another.
    ASSERT_TRUE(runUntil([&] {
        const auto all = frames();
        return !all.isEmpty() && !all.last().value("key").toBool();
    }, 10'000));
    const qsizetype before = frames().size();
    EXPECT_EQ(call("start", {{"fps", 60}}), QVariant(true));
    EXPECT_TRUE(keyAfter(before));
    // The second start answers true without opening the source again.
    EXPECT_EQ(drawn->opened.load(), 1);
}

TEST_F(ScreenFeatureTest, KeyMakesAKeyPictureAtOnceAndAHoldSendsNothing) {
    ASSERT_EQ(call("start"), QVariant(true));
    nextFrame();
    // As above, the stream must have gone past its opening key picture before another is asked
    // for.
    ASSERT_TRUE(runUntil([&] { return !frames().last().value("key").toBool(); }, 10'000));
    qsizetype before = frames().size();
    call("key");
    EXPECT_TRUE(keyAfter(before));
    call("hold", {{"hold", true}});
    // Confirms on the capture thread that the hold is in force before the baseline is taken; the
    // drain that follows lets in pictures sent before it.
    EXPECT_TRUE(onCapture<bool>([](ScreenCapture& c) { return c.held(); }));
    test::drainEvents();
    const qsizetype held = frames().size();
    // Asks for a key and changes the picture, two reasons to send, and neither may get past the
    // hold.
    call("key");
    ++drawn->version;
    runUntil([] { return false; }, 400);
    EXPECT_EQ(frames().size(), held);
    // Not a Bool: the hold ends, and the key asked for during it comes first.
    call("hold", {{"hold", "no"}});
    ASSERT_TRUE(runUntil([&] { return frames().size() > held; }, 10'000));
    // The index equals the count taken during the hold, so this is the very first picture after
    // it. It must be a key one: the request made meanwhile is remembered, not lost.
    EXPECT_EQ(frames().at(held).value("key"), QVariant(true));
}

// The rate is read back from the encoder itself, since the calls report no refusal. Minus one
// stands for no encoder, so a capture that failed to start cannot pass for a refused rate.
TEST_F(ScreenFeatureTest, RatesBelowOneAreIgnoredAtStartAndLater) {
    ASSERT_EQ(call("start", {{"bitrate", -5}}), QVariant(true));
    const auto bitrate = [&] {
        return onCapture<int>([](ScreenCapture& c) { return c.encoder() ? c.encoder()->settings().bitrate : -1; });
    };
    EXPECT_EQ(bitrate(), 8'000'000);
    call("bitrate", {{"bps", 0}});
    // Refused for its type and not its size: a double does not count as an integer here, even when
    // it has a whole value.
    call("bitrate", {{"bps", 1.5e6}});
    EXPECT_EQ(bitrate(), 8'000'000);
    call("bitrate", {{"bps", 2'000'000}});
    EXPECT_EQ(bitrate(), 2'000'000);
    // Needed before the next start, because a start while running asks for a key picture and keeps
    // the capture it has.
    call("stop");
    ASSERT_EQ(call("start", {{"bitrate", 3'000'000}}), QVariant(true));
    EXPECT_EQ(bitrate(), 3'000'000);
}

TEST_F(ScreenFeatureTest, ChangeWhileStoppedIsKeptForTheNextStartAndWhileRunningRebuilds) {
    EXPECT_EQ(call("change", {{"quality", "hd"}, {"fps", 30}}), QVariant(true));
    ASSERT_EQ(call("start", {{"quality", "hd"}, {"fps", 30}}), QVariant(true));
    EXPECT_EQ(nextFrame().value("w"), QVariant(1280));
    EXPECT_EQ(call("change", {{"quality", "fullHd"}}), QVariant(true));
    // Pictures of the old size may still arrive after the answer, so the test waits for the new
    // width instead of checking the next picture.
    ASSERT_TRUE(runUntil([&] { return frames().last().value("w") == QVariant(1920); }, 10'000));
    EXPECT_EQ(frames().last().value("key"), QVariant(true));
    // One opening for the start and one for the change while running; the change made while
    // stopped opened nothing.
    EXPECT_EQ(drawn->opened.load(), 2);
}

TEST_F(ScreenFeatureTest, StopAnswersNullEndsTheFramesAndAStopWhileStoppedChangesNothing) {
    ASSERT_EQ(call("start"), QVariant(true));
    nextFrame();
    EXPECT_EQ(call("stop"), QVariant());
    // Lets pictures already on their way arrive before the count is taken; otherwise they would
    // look like pictures sent after the stop.
    test::drainEvents();
    const qsizetype stopped = frames().size();
    runUntil([] { return false; }, 300);
    EXPECT_EQ(frames().size(), stopped);
    EXPECT_FALSE(onCapture<bool>([](ScreenCapture& c) { return c.running(); }));
    EXPECT_EQ(call("stop"), QVariant());
}

TEST_F(ScreenFeatureTest, AScreenThatCannotBeReadFailsTheStartAndEndsARunningCapture) {
    drawn->refuseOpen = true;
    // Caught by hand and not with EXPECT_THROW, so that the code and the message can be checked.
    // The message is the one the source's open() returned.
    try {
        call("start");
        ADD_FAILURE() << "the start did not fail";
    } catch (const toolkit::PlatformException& failed) {
        EXPECT_EQ(failed.code(), "screen");
        EXPECT_EQ(failed.message(), "No screen to share");
    }
    drawn->refuseOpen = false;
    ASSERT_EQ(call("start"), QVariant(true));
    nextFrame();
    // The capture is already running, so there is no call left to fail: the loss is told as an
    // "ended" event instead.
    drawn->failReads = true;
    ASSERT_TRUE(runUntil([&] { return std::any_of(heard.begin(), heard.end(), [](const QVariantMap& e) {
        return e.contains("ended");
    }); }));
    // Can be dereferenced because the wait above has just found such an event.
    const auto ended = *std::find_if(heard.begin(), heard.end(), [](const QVariantMap& e) { return e.contains("ended"); });
    EXPECT_EQ(ended.value("ended"), QVariant("screen"));
    EXPECT_TRUE(ended.value("why").toString().startsWith("Screen sharing stopped: "));
    EXPECT_FALSE(onCapture<bool>([](ScreenCapture& c) { return c.running(); }));
}

TEST_F(ScreenFeatureTest, InfoDescribesTheScreenAndTheOwnersSettingIsTheTrust) {
    // Granted although `allowed` is still false: the setting governs control of the computer, not
    // the sharing of its screen.
    EXPECT_EQ(call("permission"), QVariant("granted"));
    const QVariantMap info = call("info").toMap();
    EXPECT_EQ(info.value("lenses").toStringList(), QStringList{"back"});
    EXPECT_EQ(info.value("maxZoom"), QVariant(1.0));
    EXPECT_EQ(info.value("minZoom"), QVariant(1.0));
    EXPECT_EQ(info.value("fps60"), QVariant(true));
    EXPECT_EQ(info.value("controls"), QVariant(false));
    EXPECT_EQ(info.value("maker"), QVariant("Maker"));
    EXPECT_EQ(info.value("model"), QVariant("Model 7"));
    EXPECT_EQ(info.value("kind"), QVariant("computer"));
    // The size comes from the injector's bounds, the area that input positions map to, and not
    // from the 1920 by 1080 being captured.
    EXPECT_EQ(info.value("screenW"), QVariant(1512));
    EXPECT_EQ(info.value("screenH"), QVariant(982));
    EXPECT_FALSE(info.contains("cutouts"));
    // Turned on while listening: told once.
    allowed = true;
    ASSERT_TRUE(runUntil([&] { return heard.contains(QVariantMap{{"controls", true}}); }));
    // Several more polls pass here, enough to show up a notice sent on each poll instead of on a
    // change.
    runUntil([] { return false; }, 100);
    EXPECT_EQ(heard.count(QVariantMap{{"controls", true}}), 1);
    // Seen first by "info": not told again as an event.
    allowed = false;
    // Answering "info" also records the setting as told, so the next poll sees no change and sends
    // nothing.
    EXPECT_EQ(call("info").toMap().value("controls"), QVariant(false));
    runUntil([] { return false; }, 100);
    EXPECT_FALSE(heard.contains(QVariantMap{{"controls", false}}));
}

TEST_F(ScreenFeatureTest, InputIsCarriedOutOnlyWithTheOwnersSettingOn) {
    const QVariantMap move{{"t", "move"}, {"x", 0.5}, {"y", 0.5}};
    // A refusal is an answer of false, not an exception.
    EXPECT_EQ(call("input", move), QVariant(false));
    EXPECT_TRUE(injector->events.isEmpty());
    allowed = true;
    EXPECT_EQ(call("input", move), QVariant(true));
    // The middle of the injector's 1512 by 982 screen.
    EXPECT_EQ(injector->events, QStringList{"moved 756,491"});
    // Nothing opens the setting on this computer's host: said so, not pretended.
    EXPECT_EQ(call("openControls"), QVariant(false));
    // SetUp gives no way to open the setting, so both the method and the input map answer false,
    // even with control allowed.
    EXPECT_EQ(call("input", {{"t", "openControls"}}), QVariant(false));
    // A method the channel does not know is reported as missing, unlike a known one that cannot be
    // carried out.
    EXPECT_THROW(call("focus"), toolkit::MissingPluginException);
}

} // namespace
