// The control messages another engine sends: each key read with its type checked, the words of
// a step, a stream the device stopped, and trace lines written as one plain line.

#include "app/services/sound_engine/sound_trace_log.h"

#include "sound_engine_fakes.h"

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::test;
using namespace std::chrono_literals;

namespace {

// This engine linked to a device "bbb" named Phone (a test end that says only hello), and
// pulling the device's microphone on stream 3.
struct Heard {
    // Declared before the rig, which keeps the address of these alarms: members are destroyed in
    // reverse order, so the alarms outlive the engine.
    ManualAlarms alarms;
    EngineRig rig{QStringLiteral("aaa"), QStringLiteral("Desk"), nullptr, &alarms};
    // The two ends of one channel: the engine talks on `mine`, where sentOf() later reads what it
    // sent, and the test speaks as the phone on `device`.
    std::shared_ptr<PairedChannel> mine, device;
    const AudioPoint mic{QStringLiteral("bbb"), QStringLiteral("mic")};

    Heard() {
        rig.peers.peers = {{"bbb", "Phone", "phone", {}}};
        auto [one, two] = PairedChannel::pair();
        mine = one;
        device = two;
        rig.engine->attach(QStringLiteral("bbb"), mine, true);
        device->sendText(QString::fromUtf8(QJsonDocument(QJsonObject{
            {"type", "hello"}, {"v", 1}, {"id", "bbb"}, {"name", "Phone"}, {"has", QJsonArray{"mic", "hush"}}}).toJson()));
        // EXPECT, because gtest's ASSERT macros return from the function and cannot be used in a
        // constructor. A test goes on after a failure here, with link() giving null.
        EXPECT_TRUE(runUntil([&] { return rig.engine->links().live("bbb") != nullptr; }));
    }
    SoundLinks::LinkPtr link() { return rig.engine->links().live(QStringLiteral("bbb")); }
    // Hands the message straight to the engine instead of sending it through the channel, so a
    // check can follow without waiting for delivery.
    void say(const QJsonObject& message) { rig.engine->handle(link(), message); }
    // The route of the device's microphone, started and waiting for the device.
    void pulling() {
        rig.media.failure = nullptr;
        startDetached(rig.engine->turn(mic, true), QStringLiteral("test"));
        // A failed ASSERT leaves only pulling(), not the test that called it.
        ASSERT_TRUE(runUntil([&] { return rig.engine->route(mic).state == AudioState::on; }));
        // Pins the stream number: the tests write 3 into their messages by hand, and those would
        // miss the route if it ran on another stream.
        ASSERT_TRUE(rig.media.pointOf(link().get(), 3));
    }
};

} // namespace

TEST(SoundMessages, StepTextsNameTheDevice) {
    // The last row is a step with no words of its own: it reads the same as "start".
    const QList<std::pair<QString, QString>> table{
        {"ask", "Tap Allow on Phone"},
        {"askAway", "On Phone, tap the Parvolan notification, then Allow"},
        {"come", "On Phone, tap the Parvolan notification"},
        {"share", "On Phone, tap Start on Android's prompt (only sound is sent)"},
        {"start", "Starting on Phone"},
        {"anything", "Starting on Phone"},
    };
    for (const auto& [step, text] : table)
        EXPECT_EQ(SoundEngine::stepText(step, QStringLiteral("Phone")), text);
}

TEST(SoundMessages, AStepShowsWhatTheDeviceWaitsForOnlyBeforeTheRouteRuns) {
    Heard heard;
    toolkit::Completer<void> allowed;
    // Holds the start open until `allowed` completes, so the route stays short of on while the
    // steps arrive.
    heard.rig.media.gate = allowed;
    startDetached(heard.rig.engine->turn(heard.mic, true), QStringLiteral("test"));
    // The stream has its point before the start is through, which is how a step that carries only
    // a stream number finds its route.
    ASSERT_TRUE(runUntil([&] { return heard.rig.media.pointOf(heard.link().get(), 3).has_value(); }));
    // Stream 4 is not this route's, so the same step that counts on stream 3 below leaves it at
    // starting.
    heard.say({{"type", "step"}, {"stream", 4}, {"step", "come"}});
    EXPECT_EQ(heard.rig.engine->route(heard.mic).state, AudioState::starting);
    heard.say({{"type", "step"}, {"stream", 3}, {"step", "come"}});
    EXPECT_EQ(heard.rig.engine->route(heard.mic).state, AudioState::waiting);
    EXPECT_EQ(heard.rig.engine->route(heard.mic).error, QStringLiteral("On Phone, tap the Parvolan notification"));
    // The share shows the same words as the route beneath it.
    EXPECT_EQ(heard.rig.engine->shareState(QStringLiteral("bbb"), SoundShare::itsMic).text,
              QStringLiteral("On Phone, tap the Parvolan notification"));
    allowed.complete();
    ASSERT_TRUE(runUntil([&] { return heard.rig.engine->route(heard.mic).state == AudioState::on; }));
    // Once on, a step changes nothing.
    heard.say({{"type", "step"}, {"stream", 3}, {"step", "ask"}});
    EXPECT_EQ(heard.rig.engine->route(heard.mic).state, AudioState::on);
    EXPECT_FALSE(heard.rig.engine->route(heard.mic).error);
}

TEST(SoundMessages, AStopOffTurnsTheRouteOffAndAnyOtherStopFailsIt) {
    for (bool off : {true, false}) {
        // A fresh engine for each round, so the failed route of the second round owes nothing to
        // the first.
        Heard heard;
        heard.pulling();
        QJsonObject stop{{"type", "stop"}, {"stream", 3}};
        if (off)
            stop.insert("why", "off");
        // Says "off" in both rounds: were the text "3" read as 3, the route would already be off
        // before the real stop arrives.
        heard.say({{"type", "stop"}, {"stream", "3"}, {"why", "off"}});
        EXPECT_EQ(heard.rig.engine->route(heard.mic).state, AudioState::on) << "a stream that is no integer is no stream";
        heard.say(stop);
        const AudioRoute& route = heard.rig.engine->route(heard.mic);
        EXPECT_FALSE(route.on);
        if (off) {
            EXPECT_EQ(route.state, AudioState::off);
            EXPECT_FALSE(route.error);
            continue;
        }
        EXPECT_EQ(route.state, AudioState::failed);
        EXPECT_EQ(route.error, QStringLiteral("Phone stopped it"));
        // The failure stays readable for a while, then clears by itself: 12 s on the test's alarms
        // bring the route back to off.
        heard.alarms.advance(12s);
        EXPECT_EQ(heard.rig.engine->route(heard.mic).state, AudioState::off);
    }
}

TEST(SoundMessages, ATuneChangesOnlyWhatItCanName) {
    Heard heard;
    // Neither message may move a volume from 1.0: 1.7 is too much for the speaker, and "2" is
    // text, not a number. The microphone does take 1.7 below, so its range reaches above 1.
    heard.say({{"type", "tune"}, {"what", "speaker"}, {"volume", 1.7}});
    heard.say({{"type", "tune"}, {"what", "mic"}, {"volume", "2"}});
    EXPECT_EQ(heard.rig.engine->route({"bbb", "speaker"}).volume, 1.0);
    EXPECT_EQ(heard.rig.engine->route({"bbb", "mic"}).volume, 1.0);
    heard.say({{"type", "tune"}, {"what", "mic"}, {"volume", 1.7}});
    EXPECT_EQ(heard.rig.engine->route({"bbb", "mic"}).volume, 1.7);

    // "speaker" moves the microphones only while the person here could choose it.
    heard.say({{"type", "tune"}, {"what", "speaker"}, {"volume", 1}, {"speaker", false}});
    // Lets pending work run first; otherwise a change still under way would pass as no change.
    drainEvents();
    EXPECT_TRUE(heard.rig.engine->micToSpeaker());
    heard.rig.io.hardware.virtualMic = QStringLiteral("ready");
    // The engine has to read the hardware again before the next tune, or it would still judge by
    // the state without a ready virtual microphone.
    await(heard.rig.engine->refreshHardware());
    heard.say({{"type", "tune"}, {"what", "speaker"}, {"volume", 1}, {"speaker", true}});
    ASSERT_TRUE(runUntil([&] { return heard.rig.engine->micToSpeaker(); }));
    // Carries neither "what" nor "volume": the speaker choice is read on its own.
    heard.say({{"type", "tune"}, {"speaker", false}});
    ASSERT_TRUE(runUntil([&] { return !heard.rig.engine->micToSpeaker(); }));
}

TEST(SoundMessages, HereNeedsABool) {
    Heard heard;
    // The text "false" is not a bool, so sound stays here.
    heard.say({{"type", "here"}, {"on", "false"}});
    EXPECT_TRUE(heard.rig.engine->soundHere());
    heard.say({{"type", "here"}, {"on", false}});
    EXPECT_FALSE(heard.rig.engine->soundHere());
    // The change is also told to the device, in a "has" message that may go out after handle()
    // returns, hence the wait.
    ASSERT_TRUE(runUntil([&] { return !heard.mine->sentOf("has").isEmpty(); }));
    // "away" joins the list once sound is no longer here. The array comparison also fixes the
    // order.
    EXPECT_EQ(heard.mine->sentOf("has").last().value("has").toArray(), (QJsonArray{"speaker", "hush", "away"}));
}

TEST(SoundMessages, ATraceLineIsWrittenAsOnePlainLine) {
    QTemporaryDir dir;
    const QString path = dir.filePath(SoundTraceLog::kFileName);
    ManualAlarms alarms;
    EngineRig rig(QStringLiteral("aaa"), QStringLiteral("Desk"), nullptr, &alarms);
    auto trace = std::make_shared<SoundTraceLog>(path);
    // The rig lends only its fakes here; a second engine is built by hand because this test needs
    // one that writes to a trace log.
    SoundEngine::Deps deps;
    deps.io = &rig.io;
    deps.peers = &rig.peers;
    deps.trace = trace;
    deps.selfId = [] { return QStringLiteral("aaa"); };
    deps.selfName = [] { return QStringLiteral("Desk"); };
    // Declared after the rig, alarms and log it uses, so it is destroyed before them.
    SoundEngine engine(deps, {alarms.timers(), {{}, alarms.timers()}, {}});
    auto [mine, device] = PairedChannel::pair();
    engine.attach(QStringLiteral("bbb"), mine, true);
    device->sendText(QStringLiteral(R"({"type":"hello","v":1,"id":"bbb","name":"Phone","has":[]})"));
    ASSERT_TRUE(runUntil([&] { return engine.links().live("bbb") != nullptr; }));
    const SoundLinks::LinkPtr link = engine.links().live("bbb");
    // A number is no text, so this message must leave no line; the count below would show it.
    engine.handle(link, {{"type", "trace"}, {"text", 5}});
    engine.handle(link, {{"type", "trace"}, {"text", "x\ny"}});
    // The file is read only after the log has written out what it holds.
    await(trace->flushed());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    // The text ends in a newline, so splitting one line gives two pieces, the second empty. A line
    // for the 5, or a newline kept between x and y, would make three.
    ASSERT_EQ(lines.size(), 2);
    // Only the end is compared, which leaves what the log puts before the name free. The name is
    // the one from the hello, and the newline has become a space.
    EXPECT_TRUE(lines[0].endsWith("Phone: x y")) << lines[0].toStdString();
}
