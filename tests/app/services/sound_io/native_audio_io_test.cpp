/*
 * Checks the door between the sound engine and the host's sound code, with both ends in one
 * process. A test sets the answer the host will give, awaits an operation on the door, then
 * compares the recorded calls and the value or exception that came back. Captured audio runs the
 * other way, as events pushed by a second small host through a sink it gets once the library
 * listens. The tables cover the arguments sent, the defaults for empty answers and what becomes of
 * a failure; the remaining tests cover clocks, addresses, sample bytes and the door's lifetime.
 */
#include "app/services/sound_io/native_audio_io.h"
#include "app/services/sound_io/sample_bytes.h"
#include "app/services/sound_sharing/audio_clock.h"

#include "tests/support/test_env.h"
#include "toolkit/event_channel.h"
#include "toolkit/messenger.h"
#include "toolkit/method_channel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <functional>

namespace parvolan {
namespace {

// How the fake host answers the next calls.
struct HostAnswer {
    // A default answer is a success that carries an invalid QVariant, which the tables call "no
    // answer". An error and a missing handler are kept apart because the door turns them into
    // different codes.
    enum Kind { value, error, missing } kind = value;
    QVariant result;
    QString code;
    QString message;
};

HostAnswer answers(QVariant result) { return {HostAnswer::value, std::move(result), {}, {}}; }
// The message may be left empty, as a host may send a code alone; the failure table expects the
// code to be shown in its place.
HostAnswer refuses(QString code, QString message = {}) { return {HostAnswer::error, {}, std::move(code), std::move(message)}; }
HostAnswer noHandler() { return {HostAnswer::missing, {}, {}, {}}; }

// Builds the flat list in which the host sends one stream's numbers. The first is held; each of
// the others is its own index, so entries in one answer are told apart by held alone.
QVariantList statsList(double held) {
    QVariantList numbers;
    for (int i = 0; i < 18; ++i)
        numbers.append(i == 0 ? held : double(i));
    return numbers;
}

// The library's end on one side of an in-process messenger; the test plays the host on the other.
class NativeAudioIOTest : public ::testing::Test {
protected:
    // The interface list is handed over as a function that reads the member when called, so a test
    // can change the interfaces after the door has been built.
    NativeAudioIOTest()
        : host(messenger.hostEnd(), QStringLiteral("parvolan/audio")),
          io(&messenger.libraryEnd(), [this] { return interfaces; }) {
        host.setMethodCallHandler([this](const toolkit::MethodCall& call, const toolkit::MethodResult& result) {
            // The call is recorded before it is answered, so refused and unhandled calls are
            // counted too.
            calls.append({call.method, call.arguments});
            // The answer is not used up: it serves each call until a test assigns another, which
            // matters where one test makes several calls in a row.
            switch (answer.kind) {
            case HostAnswer::value:
                result.success(answer.result);
                break;
            case HostAnswer::error:
                result.error(answer.code, answer.message);
                break;
            case HostAnswer::missing:
                result.notImplemented();
                break;
            }
        });
    }

    // The order of these members matters. Both channel ends are built from the messenger, so it
    // must be constructed before them and destroyed after them.
    toolkit::Messenger messenger;
    toolkit::MethodChannel host;
    QList<InterfaceAddresses> interfaces;
    NativeAudioIO io;
    HostAnswer answer;
    QList<std::pair<QString, QVariant>> calls;
};

// Its values must match udpNative in the operations table, which spells out the same tag, key,
// port and address as the host sees them.
std::optional<FastUdp> someUdp() {
    FastUdp udp;
    udp.tag = 77;
    udp.key = QByteArray(32, 'k');
    udp.port = 5000;
    udp.ips = QStringList{QStringLiteral("192.168.1.9")};
    return udp;
}

// Every operation's method, its arguments exactly, and what the engine gets back for a given answer.
TEST_F(NativeAudioIOTest, EachOperationCallsItsMethodWithItsArgumentsAndReadsTheAnswer) {
    using Run = std::function<QVariant(NativeAudioIO&)>;
    // A row gives the host's answer and the three things to compare: the method name, the whole
    // argument value and the result. Each operation's result is wrapped in a QVariant so that one
    // table can hold them all.
    struct Case {
        const char* name;
        Run run;
        QVariant hostAnswer;
        QString method;
        QVariant arguments;
        QVariant expected;
    };
    // An invalid QVariant plays three parts in the table: a call without arguments, a host that
    // answers nothing, and an operation that returns nothing.
    const QVariant none;
    const QString sp = QStringLiteral("speaker");
    const std::vector<std::int16_t> three{1, -2, 300};
    // As the host reads it: the codec carries a text list as a plain list.
    const QVariantMap udpNative{{"tag", qint64(77)}, {"key", QByteArray(32, 'k')}, {"port", 5000},
                                {"ips", QVariantList{"192.168.1.9"}}};
    // Argument maps are compared whole, so a key too many fails as surely as a missing one. An
    // absent udp or tag leaves its key out, while ownCopy without a value still sends "ms", with
    // nothing in it. Empty answers become defaults: a player's latency is 35 when the host says so
    // and 20 when the map or the whole answer is empty, a write gives -1, and a yes-or-no
    // operation gives false.
    const std::vector<Case> cases{
        {"requestMic yes", [](NativeAudioIO& a) { return QVariant(test::await(a.requestMic())); }, true,
         "requestMic", none, true},
        {"requestMic no answer", [](NativeAudioIO& a) { return QVariant(test::await(a.requestMic())); }, none,
         "requestMic", none, false},
        {"startCapture", [](NativeAudioIO& a) { test::await(a.startCapture(QStringLiteral("mic"))); return QVariant(); },
         true, "startCapture", QVariantMap{{"source", "mic"}}, none},
        {"stopCapture", [](NativeAudioIO& a) { test::await(a.stopCapture(QStringLiteral("system"))); return QVariant(); },
         none, "stopCapture", QVariantMap{{"source", "system"}}, none},
        {"openPlayer latency", [](NativeAudioIO& a) { return QVariant(test::await(a.openPlayer("p1", 2))); },
         QVariantMap{{"latencyMs", 35}}, "openPlayer", QVariantMap{{"id", "p1"}, {"channels", 2}, {"to", sp}}, 35},
        {"openPlayer without latencyMs", [](NativeAudioIO& a) { return QVariant(test::await(a.openPlayer("p1", 1, "virtualMic"))); },
         QVariantMap{}, "openPlayer", QVariantMap{{"id", "p1"}, {"channels", 1}, {"to", "virtualMic"}}, 20},
        {"openPlayer no answer", [](NativeAudioIO& a) { return QVariant(test::await(a.openPlayer("p1", 2))); },
         none, "openPlayer", QVariantMap{{"id", "p1"}, {"channels", 2}, {"to", sp}}, 20},
        {"write", [three](NativeAudioIO& a) { return QVariant(qint64(test::await(a.write("p1", three)))); }, 4800,
         "write", QVariantMap{{"id", "p1"}, {"samples", int16Bytes(three)}}, qint64(4800)},
        {"write no answer", [three](NativeAudioIO& a) { return QVariant(qint64(test::await(a.write("p1", three)))); },
         none, "write", QVariantMap{{"id", "p1"}, {"samples", int16Bytes(three)}}, qint64(-1)},
        {"closePlayer", [](NativeAudioIO& a) { test::await(a.closePlayer("p1")); return QVariant(); }, none,
         "closePlayer", QVariantMap{{"id", "p1"}}, none},
        {"fastPlay with udp", [](NativeAudioIO& a) { return QVariant(test::await(a.fastPlay(2, "dev", 128, "speaker", someUdp(), 0.5))); },
         true, "fastPlay",
         QVariantMap{{"stream", 128}, {"peer", "dev"}, {"channels", 2}, {"volume", 0.5}, {"to", sp}, {"udp", udpNative}}, true},
        {"fastPlay no answer", [](NativeAudioIO& a) { return QVariant(test::await(a.fastPlay(1, "dev", 3, "speaker", std::nullopt, 1.0))); },
         none, "fastPlay", QVariantMap{{"stream", 3}, {"peer", "dev"}, {"channels", 1}, {"volume", 1.0}, {"to", sp}}, false},
        {"fastVolume", [](NativeAudioIO& a) { test::await(a.fastVolume("dev", 3, 0.25)); return QVariant(); }, none,
         "fastVolume", QVariantMap{{"stream", 3}, {"peer", "dev"}, {"volume", 0.25}}, none},
        {"fastStep", [](NativeAudioIO& a) { test::await(a.fastStep(-4.25, "dev", 3)); return QVariant(); }, none,
         "fastStep", QVariantMap{{"stream", 3}, {"peer", "dev"}, {"ms", -4.25}}, none},
        {"fastStop with tag", [](NativeAudioIO& a) { test::await(a.fastStop("dev", true, 3, 99)); return QVariant(); },
         none, "fastStop", QVariantMap{{"stream", 3}, {"peer", "dev"}, {"sending", true}, {"tag", qint64(99)}}, none},
        {"fastStop without tag", [](NativeAudioIO& a) { test::await(a.fastStop("dev", false, 3, std::nullopt)); return QVariant(); },
         none, "fastStop", QVariantMap{{"stream", 3}, {"peer", "dev"}, {"sending", false}}, none},
        {"fastSend with udp", [](NativeAudioIO& a) { return QVariant(test::await(a.fastSend("dev", "mic", 5, someUdp()))); },
         true, "fastSend", QVariantMap{{"stream", 5}, {"peer", "dev"}, {"source", "mic"}, {"udp", udpNative}}, true},
        {"fastSend no answer", [](NativeAudioIO& a) { return QVariant(test::await(a.fastSend("dev", "system", 5, std::nullopt))); },
         none, "fastSend", QVariantMap{{"stream", 5}, {"peer", "dev"}, {"source", "system"}}, false},
        {"fastUdpHello", [](NativeAudioIO& a) { test::await(a.fastUdpHello(42, FastUdpPlace{6000, {"10.0.0.2"}})); return QVariant(); },
         none, "fastUdpHello", QVariantMap{{"tag", qint64(42)}, {"port", 6000}, {"ips", QVariantList{"10.0.0.2"}}}, none},
        {"ownCopy on", [](NativeAudioIO& a) { return QVariant(test::await(a.ownCopy(12.5))); }, true, "ownCopy",
         QVariantMap{{"ms", 12.5}}, true},
        {"ownCopy off", [](NativeAudioIO& a) { return QVariant(test::await(a.ownCopy(std::nullopt))); }, none, "ownCopy",
         QVariantMap{{"ms", QVariant()}}, false},
        {"ownCopyStats", [](NativeAudioIO& a) { return QVariant(test::await(a.ownCopyStats())->held); }, statsList(42),
         "ownStats", none, 42.0},
        {"ownCopyStats nothing", [](NativeAudioIO& a) { return QVariant(test::await(a.ownCopyStats()).has_value()); },
         none, "ownStats", none, false},
        {"installVirtualMic passes the answer", [](NativeAudioIO& a) { return test::await(a.installVirtualMic()); },
         QStringLiteral("later"), "installVirtualMic", none, QStringLiteral("later")},
        {"openSettings", [](NativeAudioIO& a) { test::await(a.openSettings("mic")); return QVariant(); }, none,
         "openAudioSettings", QVariantMap{{"what", "mic"}}, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing here makes the count below belong to this row alone.
        calls.clear();
        answer = answers(c.hostAnswer);
        const QVariant got = c.run(io);
        // This must stop the test when it fails, since the next lines index the first call.
        ASSERT_EQ(calls.size(), 1);
        EXPECT_EQ(calls[0].first, c.method);
        EXPECT_EQ(calls[0].second, c.arguments);
        EXPECT_EQ(got, c.expected);
    }
}

// The host forgets a hush with the capture it belongs to: each start of the desktop's capture
// carries the hush last asked, and a hush with no capture running starts none.
TEST_F(NativeAudioIOTest, TheDesktopCaptureStartsWithTheHushLastAskedAndAHushAloneStartsNoCapture) {
    answer = answers(true);
    // No capture runs yet, so the door can do no more than remember the wish; the first start
    // below has to carry it.
    test::await(io.hushSound(true));
    EXPECT_TRUE(calls.isEmpty());

    // The hush has no method of its own. It travels as mutedHere in the arguments of the desktop
    // capture's start, so changing it during a capture shows up as another startCapture.
    const QVariantMap hushed{{"source", "system"}, {"mutedHere", true}};
    const QVariantMap heard{{"source", "system"}, {"mutedHere", false}};
    test::await(io.startCapture(QStringLiteral("system")));
    test::await(io.hushSound(false));
    test::await(io.hushSound(true));
    // Stopped and started again, as a serve that ends and another that begins do.
    test::await(io.stopCapture(QStringLiteral("system")));
    // No hush is asked between the stop and this start, yet mutedHere must be true again: the door
    // has to keep the last wish beyond the capture's end.
    test::await(io.startCapture(QStringLiteral("system")));
    test::await(io.startCapture(QStringLiteral("mic")));
    // Traced in order: a start with the remembered hush, one start for each of the two changes,
    // the stop, then the restart, hushed as last asked. The microphone's start carries no
    // mutedHere, as the hush belongs to the desktop's sound.
    const QList<std::pair<QString, QVariant>> expected{
        {"startCapture", hushed},
        {"startCapture", heard},
        {"startCapture", hushed},
        {"stopCapture", QVariantMap{{"source", "system"}}},
        {"startCapture", hushed},
        {"startCapture", QVariantMap{{"source", "mic"}}},
    };
    EXPECT_EQ(calls, expected);

    // A capture the host could not start, or one it ended, is not running: a hush then waits.
    calls.clear();
    // The desktop capture is still running from the steps above. Without this stop, the refused
    // start would be tried on a running capture and would not show what a failed first start
    // leaves behind.
    test::await(io.stopCapture(QStringLiteral("system")));
    answer = refuses(QStringLiteral("capture_failed"));
    EXPECT_ANY_THROW(test::await(io.startCapture(QStringLiteral("system"))));
    // Drops the stop and the refused start, so that anything recorded from here on comes from the
    // hush.
    calls.clear();
    test::await(io.hushSound(false));
    EXPECT_TRUE(calls.isEmpty());
}

TEST_F(NativeAudioIOTest, FailuresArePassedOnDefaultedOrSwallowedAsEachOperationNeeds) {
    using Run = std::function<QVariant(NativeAudioIO&)>;
    // Splits the operations by who must learn of a failure. The rows without a fallback are those
    // where the exception has to reach the engine, such as starting a capture or opening a player;
    // the others end normally with a value the engine can go on with.
    struct Case {
        const char* name;
        Run run;
        QVariant fallback; // what the engine gets instead of the failure; invalid: the failure reaches it
    };
    // Operations that return nothing hand back true from their lambda. For the swallowed ones that
    // true is also the fallback, so reaching it proves that the await ended without throwing.
    const std::vector<Case> cases{
        {"requestMic", [](NativeAudioIO& a) { return QVariant(test::await(a.requestMic())); }, {}},
        {"startCapture", [](NativeAudioIO& a) { test::await(a.startCapture("mic")); return QVariant(true); }, {}},
        {"stopCapture", [](NativeAudioIO& a) { test::await(a.stopCapture("mic")); return QVariant(true); }, {}},
        {"openPlayer", [](NativeAudioIO& a) { return QVariant(test::await(a.openPlayer("p", 2))); }, {}},
        {"installVirtualMic", [](NativeAudioIO& a) { return test::await(a.installVirtualMic()); }, {}},
        {"openSettings", [](NativeAudioIO& a) { test::await(a.openSettings("mic")); return QVariant(true); }, {}},
        {"write", [](NativeAudioIO& a) { return QVariant(qint64(test::await(a.write("p", {1, 2})))); }, qint64(-1)},
        {"fastPlay", [](NativeAudioIO& a) { return QVariant(test::await(a.fastPlay(2, "d", 1, "speaker", std::nullopt, 1))); }, false},
        {"fastSend", [](NativeAudioIO& a) { return QVariant(test::await(a.fastSend("d", "mic", 1, std::nullopt))); }, false},
        {"fastStats", [](NativeAudioIO& a) { return QVariant(test::await(a.fastStats()).size()); }, qsizetype(0)},
        {"fastUdpPlace", [](NativeAudioIO& a) { return QVariant(test::await(a.fastUdpPlace()).has_value()); }, false},
        {"ownCopy", [](NativeAudioIO& a) { return QVariant(test::await(a.ownCopy(5.0))); }, false},
        {"ownCopyStats", [](NativeAudioIO& a) { return QVariant(test::await(a.ownCopyStats()).has_value()); }, false},
        {"closePlayer", [](NativeAudioIO& a) { test::await(a.closePlayer("p")); return QVariant(true); }, true},
        {"fastVolume", [](NativeAudioIO& a) { test::await(a.fastVolume("d", 1, 1)); return QVariant(true); }, true},
        {"fastStep", [](NativeAudioIO& a) { test::await(a.fastStep(0, "d", 1)); return QVariant(true); }, true},
        {"fastStop", [](NativeAudioIO& a) { test::await(a.fastStop("d", false, 1, std::nullopt)); return QVariant(true); }, true},
        {"fastUdpHello", [](NativeAudioIO& a) { test::await(a.fastUdpHello(1, FastUdpPlace{1, {"10.0.0.1"}})); return QVariant(true); }, true},
    };
    // The code and message here are what the exception must carry, which is not always what the
    // host sent.
    struct Host {
        const char* name;
        HostAnswer answer;
        QString code;
        QString message;
    };
    // "bad_args" passes through with its words. "player_failed" comes without words, so the code
    // serves as the message too. A missing handler has neither, and the door supplies the code
    // "unsupported" and a sentence of its own.
    const std::vector<Host> hosts{
        {"host error", refuses("bad_args", "No player"), "bad_args", "No player"},
        {"host error without words", refuses("player_failed"), "player_failed", "player_failed"},
        {"no handler", noHandler(), "unsupported", "Sound is not available on this device"},
    };
    // Each of the 3 kinds of failure meets each of the 18 operations, 54 runs in all, and the
    // trace names both halves of the pair that failed.
    for (const Host& h : hosts) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(h.name) + " / " + c.name);
            answer = h.answer;
            // An invalid fallback means the failure must come through, so those rows go on to the
            // try block. In this branch an exception that escapes fails the test by itself.
            if (c.fallback.isValid()) {
                EXPECT_EQ(c.run(io), c.fallback);
                continue;
            }
            try {
                c.run(io);
                // Without this line an operation that swallowed its failure would pass unnoticed,
                // because the checks stand in the catch block.
                ADD_FAILURE() << "the failure did not reach the engine";
            } catch (const AudioIOException& e) {
                EXPECT_EQ(e.code, h.code);
                EXPECT_EQ(e.message, h.message);
            }
        }
    }
}

TEST_F(NativeAudioIOTest, StatusReadsTheHostsDescriptionAndAssumesNothingOfAHostWithoutSound) {
    answer = answers(QVariantMap{{"mic", "granted"}, {"systemAudio", true}, {"virtualMic", "ready"}, {"fastUdp", true}});
    const AudioHardware told = test::await(io.status());
    EXPECT_EQ(calls.last().first, QStringLiteral("status"));
    EXPECT_EQ(told.mic, QStringLiteral("granted"));
    EXPECT_TRUE(told.systemAudio);
    EXPECT_EQ(told.virtualMic, QStringLiteral("ready"));
    EXPECT_TRUE(told.fastUdp);

    // A missing handler and a plain refusal must read the same: no microphone, no virtual one and
    // each ability off. The access word for system audio still says "granted", so a value there
    // does not mean that system audio exists.
    for (const HostAnswer& failing : {noHandler(), refuses("denied", "no")}) {
        answer = failing;
        const AudioHardware none = test::await(io.status());
        EXPECT_EQ(none.mic, QStringLiteral("none"));
        EXPECT_EQ(none.systemAudioAccess, QStringLiteral("granted"));
        EXPECT_EQ(none.virtualMic, QStringLiteral("unsupported"));
        EXPECT_FALSE(none.systemAudio || none.speaker || none.fastPlay || none.fastSend || none.fastUdp);
    }
    // A description our own host got wrong is a fault to see, not a device without sound.
    answer = answers(QVariantMap{{"mic", 5}});
    EXPECT_THROW(test::await(io.status()), std::invalid_argument);
}

TEST_F(NativeAudioIOTest, FastStatsAreKeyedByPeerAndStreamAndUnreadableEntriesAreLeftOut) {
    // A key is the peer, a bar and the stream number. "a|x" has no number, "12" has no bar, and
    // the list under "c|9" is too short, so these three go. "d|e|4" is split at its last bar into
    // peer "d|e" and stream 4, so a peer's id may itself hold a bar.
    answer = answers(QVariantMap{{"a|7", statsList(1)},
                                 {"a|x", statsList(2)},
                                 {"b|7", statsList(3)},
                                 {"c|9", QVariantList{1, 2}},
                                 {"12", statsList(4)},
                                 {"d|e|4", statsList(5)}});
    const QHash<FastStatsKey, FastStats> stats = test::await(io.fastStats());
    EXPECT_EQ(calls.last().first, QStringLiteral("fastStats"));
    ASSERT_EQ(stats.size(), 3);
    // Two devices may both use stream 7: each keeps its own numbers.
    EXPECT_EQ(stats.value({"a", 7}).held, 1);
    EXPECT_EQ(stats.value({"b", 7}).held, 3);
    EXPECT_EQ(stats.value({"d|e", 4}).held, 5);

    // An empty answer means that no stream is running; it must give an empty table, not a failure.
    answer = answers(QVariant());
    EXPECT_TRUE(test::await(io.fastStats()).isEmpty());
}

// Reads the clock the host stamps with, in microseconds: 2 s and 500,000,000 ns give 2,500,000.
double monotonicNowUs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) * 1e6 + double(now.tv_nsec) / 1e3;
}

// The host stamps where its players and senders stand on the system's monotonic clock; the
// engine reads every media time on the audio clock, so both come over converted, and once.
TEST_F(NativeAudioIOTest, WhereFastStreamsStandInTimeComesOnTheAudioClock) {
    // Stamping 40 ms in the past gives the conversion a known age to preserve, whatever the two
    // clocks' starting points are.
    const double stamped = monotonicNowUs() - 40'000;
    QVariantList played = statsList(1);
    // The position and its stamp follow the eighteen numbers of statsList as the 19th and 20th.
    // They are optional: the keyed stats above are read without them.
    played << 2304.5 << stamped;
    answer = answers(QVariantMap{{"a|7", played}});
    const FastStats read = test::await(io.fastStats()).value({"a", 7});
    ASSERT_TRUE(read.playedAtUs);
    // The position is a place in the stream and not a time, so it must come through unchanged,
    // fraction included.
    EXPECT_EQ(read.playedPosition, 2304.5);
    // The audio clock is read later than the stamp was taken, so the two can't match exactly;
    // 5,000 µs leaves room for the calls in between.
    EXPECT_NEAR(*read.playedAtUs, double(AudioClock::now() - 40'000), 5'000);

    // An anchor is a position and a stamp. 4,294,960,000 lies just below the top of the unsigned
    // 32-bit range and would turn negative in a signed one. The other entries must be left out: a
    // stream that is no number, a negative position, and a position without its stamp.
    answer = answers(QVariantMap{{"a|7", QVariantList{qint64(4'294'960'000), qint64(stamped)}},
                                 {"b|x", QVariantList{1, qint64(stamped)}},
                                 {"c|9", QVariantList{-1, qint64(stamped)}},
                                 {"d|9", QVariantList{1}}});
    const QHash<FastStatsKey, FastAnchor> anchors = test::await(io.fastAnchors());
    EXPECT_EQ(calls.last().first, QStringLiteral("fastAnchors"));
    ASSERT_EQ(anchors.size(), 1);
    EXPECT_EQ(anchors.value({"a", 7}).position, 4'294'960'000u);
    EXPECT_NEAR(double(anchors.value({"a", 7}).capturedUs), double(AudioClock::now() - 40'000), 5'000);

    // A host that doesn't know the method yields no anchors instead of an exception, as with the
    // fast stats.
    answer = noHandler();
    EXPECT_TRUE(test::await(io.fastAnchors()).isEmpty());
}

TEST_F(NativeAudioIOTest, TheDatagramPlaceOffersOnlyPrivateAddressesOfLocalInterfaces) {
    struct Case {
        const char* name;
        QVariant port;
        QList<InterfaceAddresses> interfaces;
        QStringList expected; // empty: no place
    };
    const std::vector<Case> cases{
        {"a tunnel's private address is not offered", 7000,
         {{"en0", {"192.168.1.20"}}, {"utun3", {"10.0.0.5"}}}, {"192.168.1.20"}},
        {"172.32 is not private", 7000, {{"en0", {"172.32.0.1"}}}, {}},
        {"Linux Wi-Fi and bridge names, in order", 7000,
         {{"wlp2s0", {"10.1.2.3", "8.8.8.8"}}, {"docker0", {"172.17.0.1"}}, {"br0", {"172.16.0.9", "172.31.255.1"}},
          {"eth1", {"192.168.0.2"}}, {"lo", {"127.0.0.1"}}},
         {"10.1.2.3", "172.16.0.9", "172.31.255.1", "192.168.0.2"}},
        {"link-local, as the host sends there too", 7000, {{"enp3s0", {"169.254.3.4"}}}, {"169.254.3.4"}},
        {"a public address alone", 7000, {{"eth0", {"8.8.8.8"}}}, {}},
        {"port 0", 0, {{"en0", {"192.168.1.20"}}}, {}},
        {"no port", QVariant(), {{"en0", {"192.168.1.20"}}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The host answers with its port alone; the addresses come from the interface list set on
        // the next line. A place needs both, so port 0 or no port gives none even beside a good
        // address.
        answer = answers(c.port);
        interfaces = c.interfaces;
        const std::optional<FastUdpPlace> place = test::await(io.fastUdpPlace());
        EXPECT_EQ(calls.last().first, QStringLiteral("fastUdp"));
        if (c.expected.isEmpty()) {
            EXPECT_FALSE(place.has_value());
            continue;
        }
        // The value is dereferenced below, so an empty place has to end the test here.
        ASSERT_TRUE(place.has_value());
        EXPECT_EQ(place->port, 7000);
        EXPECT_EQ(place->ips, c.expected);
    }
}

TEST(SampleBytes, SamplesTravelAsBytesAndAnOddLengthOrOddStartReadsWhole) {
    // Zero, both signs and the two ends of the 16-bit range, so a lost sign or a clipped end would
    // show in the round trip.
    const std::vector<std::int16_t> samples{0, 1, -1, 32767, -32768};
    EXPECT_EQ(int16Bytes(samples).size(), 10);
    EXPECT_EQ(int16View(int16Bytes(samples)), samples);

    // 961 bytes: the last byte is half a sample.
    QByteArray odd = int16Bytes(std::vector<std::int16_t>(481, 7)).left(961);
    // 481 samples make 962 bytes; cut to 961 they hold 480 whole samples, and the spare byte is
    // dropped instead of being read past the end.
    EXPECT_EQ(int16View(odd).size(), 480u);

    // A slice that starts at an odd address inside a larger buffer.
    QByteArray backing(1 + 10, '\0');
    // Starting one byte into the buffer puts each sample at an odd address, where reading it
    // directly as a 16-bit number is not allowed by the language.
    std::memcpy(backing.data() + 1, int16Bytes(samples).constData(), 10);
    // fromRawData does not copy, which keeps the odd address; a copy would be aligned and prove
    // nothing. The backing buffer must therefore outlive the slice.
    const QByteArray slice = QByteArray::fromRawData(backing.constData() + 1, 10);
    EXPECT_EQ(int16View(slice), samples);
}

// The host's end of the capture stream, counting its listeners.
class CaptureHost {
public:
    explicit CaptureHost(toolkit::Messenger& messenger) : m_channel(messenger.hostEnd(), QStringLiteral("parvolan/audio/capture")) {
        toolkit::StreamHandler handler;
        // Listening hands over the sink through which the test later pushes events. Returning no
        // error accepts the subscription.
        handler.onListen = [this](const QVariant&, toolkit::EventSink sink) -> std::optional<toolkit::PlatformError> {
            ++listens;
            this->sink = std::move(sink);
            return std::nullopt;
        };
        handler.onCancel = [](const QVariant&) -> std::optional<toolkit::PlatformError> { return std::nullopt; };
        m_channel.setStreamHandler(std::move(handler));
    }
    int listens = 0;
    // Empty until the library listens, so a test must wait for it before pushing anything.
    std::optional<toolkit::EventSink> sink;

private:
    toolkit::EventChannel m_channel;
};

TEST_F(NativeAudioIOTest, CapturedChunksAndEndedCapturesArriveOverOneSubscription) {
    CaptureHost capture(messenger);
    // Gives a subscription made too early the time to arrive, so that the zero below means
    // something.
    test::drainEvents();
    EXPECT_EQ(capture.listens, 0) << "nothing listens before the engine does";

    QList<AudioCaptured> chunks;
    QStringList ended;
    // Connecting to the signal is what makes the door listen to the host. The second connection,
    // for ended captures, must share that subscription, which the listen count at the end
    // confirms.
    QObject::connect(&io, &AudioIO::captured, &io, [&](const AudioCaptured& chunk) { chunks.append(chunk); });
    QObject::connect(&io, &AudioIO::captureEnded, &io, [&](const QString& source) { ended.append(source); });
    ASSERT_TRUE(test::runUntil([&] { return capture.sink.has_value(); }));

    const std::vector<std::int16_t> stereo{1, 2, 3, 4};
    capture.sink->success(QVariantMap{{"source", "system"}, {"channels", 2}, {"samples", int16Bytes(stereo)}});
    // This event and the next two are malformed in turn: no map, samples that are text, and an end
    // that names a number. Each must be dropped without closing the stream, since the good events
    // after them still have to arrive.
    capture.sink->success(QStringLiteral("not a map"));
    capture.sink->success(QVariantMap{{"samples", "text, not bytes"}});
    capture.sink->success(QVariantMap{{"ended", 3}});
    // An odd length again: 961 bytes give 480 samples. Source and channels are left out to bring
    // in their defaults.
    capture.sink->success(QVariantMap{{"samples", QByteArray(961, '\1')}});
    capture.sink->success(QVariantMap{{"ended", "system"}});
    ASSERT_TRUE(test::runUntil([&] { return chunks.size() == 2 && ended.size() == 1; }));
    // The wait above ends as soon as the expected counts are reached; draining lets a surplus
    // event in, so the exact counts below would catch it.
    test::drainEvents();

    EXPECT_EQ(capture.listens, 1);
    ASSERT_EQ(chunks.size(), 2);
    EXPECT_EQ(chunks[0].source, QStringLiteral("system"));
    EXPECT_EQ(chunks[0].channels, 2);
    EXPECT_EQ(chunks[0].samples, stereo);
    // A chunk that names nothing is the microphone's, mono.
    EXPECT_EQ(chunks[1].source, QStringLiteral("mic"));
    EXPECT_EQ(chunks[1].channels, 1);
    EXPECT_EQ(chunks[1].samples.size(), 480u);
    EXPECT_EQ(ended, QStringList{QStringLiteral("system")});
}

TEST_F(NativeAudioIOTest, AnAnswerThatArrivesAfterTheDoorIsGoneIsStillDelivered) {
    // One answer serves both calls. It suits openPlayer, while fastUdpPlace finds a map where a
    // port belongs and is expected to give no place.
    answer = answers(QVariantMap{{"latencyMs", 12}});
    auto door = std::make_unique<NativeAudioIO>(&messenger.libraryEnd());
    Task<int> opening = door->openPlayer(QStringLiteral("late"), 2);
    Task<std::optional<FastUdpPlace>> place = door->fastUdpPlace();
    // Both tasks are taken from the door before it goes and awaited afterwards, so nothing they
    // still need may live in the door alone.
    door.reset();
    EXPECT_EQ(test::await(std::move(opening)), 12);
    EXPECT_FALSE(test::await(std::move(place)).has_value());
}

TEST(NativeAudioIOWithoutHost, EveryCallFindsNoSound) {
    // A null messenger stands for a platform with no host side, and the door must still be
    // constructible with it.
    NativeAudioIO io(nullptr, [] { return QList<InterfaceAddresses>(); });
    try {
        // The same split holds as with a host that fails: starting a capture throws, here with
        // "unsupported", while the write below turns the failure into -1.
        test::await(io.startCapture(QStringLiteral("mic")));
        ADD_FAILURE() << "a host without sound started a capture";
    } catch (const AudioIOException& e) {
        EXPECT_EQ(e.code, QStringLiteral("unsupported"));
    }
    EXPECT_EQ(test::await(io.write(QStringLiteral("p"), {1})), -1);
}

} // namespace
} // namespace parvolan
