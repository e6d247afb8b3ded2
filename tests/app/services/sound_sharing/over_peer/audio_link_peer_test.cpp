// Two audio links over the peer link's bonded sound channel, between two programs: this test, the
// device that dials, and a second run of this program as the device whose peer server takes the
// sound sockets. Real TLS on two roads (the server's port and a relay in front of it, as a cable
// would be), and the link's own ping schedule: the drift fit needs round trips over 8 s, so the
// test takes some 10 s. The serving side's links run on clocks that drift by a set amount
// against ours.

#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/features/sound/bonded/bonded_channel.h"
#include "app/services/peer/features/sound/sound_feature.h"
#include "app/services/sound_sharing/audio_clock.h"
#include "app/services/sound_sharing/audio_link.h"
#include "tests/support/cutting_relay.h"
#include "tests/support/lan_notes.h"
#include "tests/support/socket_feature_fixture.h"
#include "tests/support/test_env.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace parvolan;
using namespace parvolan::test;
using std::chrono::milliseconds;

namespace {

const char* const kNotesVariable = "PARVOLAN_AUDIO_LINK_NOTES";
// How the serving side's clock runs against ours, per link in the order they are opened: a
// drift a fit must find, and one beyond what any real clock does, which the fit holds at its limit.
constexpr double kDrifts[] = {300e-6, -2000e-6};
constexpr std::int64_t kOffsets[] = {7'000'000, -3'000'000};

// A link's clock: ours, or the serving side's, drifting by `drift` from `offset`.
std::function<std::int64_t()> linkClock(double drift = 0.0, std::int64_t offset = 0) {
    return [drift, offset] { return std::llround(double(AudioClock::now()) * (1.0 + drift)) + offset; };
}

// The event loop's alarms, but the wait for an answer, which the test ends by hand.
struct FastAlarms {
    struct Held {
        std::function<void()> fire;
        bool dropped = false;
    };
    std::vector<std::shared_ptr<Held>> answerLimits;

    DeadlineTimers timers() {
        return [this] {
            struct Timer final : DeadlineTimer {
                FastAlarms* owner;
                QTimer timer;
                std::shared_ptr<Held> held;
                explicit Timer(FastAlarms* alarms)
                    : owner(alarms) {}
                ~Timer() override {
                    if (held)
                        held->dropped = true;
                }
                void start(milliseconds after, std::function<void()> fire) override {
                    if (after >= AudioLink::kAnswerLimit) {
                        held = std::make_shared<Held>(Held{std::move(fire)});
                        owner->answerLimits.push_back(held);
                        return;
                    }
                    timer.setSingleShot(true);
                    QObject::connect(&timer, &QTimer::timeout, &timer, std::move(fire));
                    timer.start(after);
                }
            };
            return std::make_unique<Timer>(this);
        };
    }
    std::shared_ptr<Held> waitingLimit() const {
        for (const auto& held : answerLimits)
            if (!held->dropped)
                return held;
        return nullptr;
    }
};

// The link of a sound channel opened to the host, started as soon as the channel is there: what
// the other side says first must not be missed.
struct OpenLink {
    std::shared_ptr<MessageChannel> channel;
    std::unique_ptr<AudioLink> link;
};
Task<OpenLink> openLink(std::shared_ptr<SecurePeerClient> client, AudioLink::Options options) {
    OpenLink open;
    open.channel = co_await client->openAudio();
    open.link = std::make_unique<AudioLink>(open.channel, true, std::move(options));
    open.link->start({QStringLiteral("mic")}, QStringLiteral("desk-id"), QStringLiteral("Desk"));
    co_return open;
}

AudioLink::Options linkOptions(FastAlarms& alarms, double drift = 0.0, std::int64_t offset = 0) {
    AudioLink::Options options;
    options.now = linkClock(drift, offset);
    options.timers = alarms.timers();
    return options;
}

// Runs the event loop itself until `done` or `limitMs`. The tests' usual wait polls with a sleep
// between rounds, which holds each message up to a millisecond and makes most round trips look
// delayed to the clock fit, as no running program's would.
bool runLoopUntil(const std::function<bool()>& done, int limitMs) {
    if (done())
        return true;
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start(20);
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

QString notesFolder() {
    return qEnvironmentVariable(kNotesVariable);
}

// The serving device: its peer server takes sound sockets, and each sound channel it is handed
// gets a link that answers "ask" with what was asked and "clock" with its clock's time, closes on
// "hangup" and never answers "hush".
class AudioLinkPeerHost : public PeerSocketFeatureTest {
protected:
    void SetUp() override {
        ASSERT_FALSE(notesFolder().isEmpty()) << "run by AudioLinkOverPeerTest only";
        PeerSocketFeatureTest::SetUp();
        // Each channel gets its link at once: what the other side says first must not be missed.
        m_taker->install([this](QString token, PeerSession session, std::shared_ptr<MessageChannel> channel) {
            m_handed.append({std::move(token), std::move(session), channel});
            serve(channel);
        });
        join<SoundFeature>(socketDeps());
        await(m_service->start());
        m_grant = PeerGrant{PeerPermission::edit, std::nullopt, false, std::nullopt};
    }

    void serve(const std::shared_ptr<MessageChannel>& channel) {
        const std::size_t index = m_links.size();
        ASSERT_LT(index, std::size(kDrifts));
        auto link = std::make_unique<AudioLink>(channel, false, linkOptions(m_alarms, kDrifts[index], kOffsets[index]));
        AudioLink* raw = link.get();
        link->setOnMessage([raw, index](const QJsonObject& message) {
            const QString type = message.value(QLatin1String("type")).toString();
            const qint64 stream = message.value(QLatin1String("stream")).toInteger();
            if (type == QLatin1String("hello")) {
                const QJsonObject seen{{"key", raw->key().value_or(QString())},
                                       {"name", raw->name().value_or(QString())},
                                       {"has", QJsonArray::fromStringList(raw->has())}};
                writeNote(notesFolder(), QStringLiteral("hello-%1").arg(index + 1),
                          QString::fromUtf8(QJsonDocument(seen).toJson(QJsonDocument::Compact)));
            } else if (type == QLatin1String("ask")) {
                raw->answer(stream, true, QJsonObject{{"echo", message.value(QLatin1String("what"))}});
            } else if (type == QLatin1String("clock")) {
                raw->answer(stream, true, QJsonObject{{"now", qint64(linkClock(kDrifts[index], kOffsets[index])())}});
            } else if (type == QLatin1String("hangup")) {
                raw->close();
            }
        });
        link->start({QStringLiteral("speaker"), QStringLiteral("sound")}, QStringLiteral("host-id-%1").arg(index + 1),
                    QStringLiteral("Host %1").arg(index + 1));
        m_links.push_back(std::move(link));
    }

    FastAlarms m_alarms;
    std::vector<std::unique_ptr<AudioLink>> m_links;
};

TEST_F(AudioLinkPeerHost, DISABLED_AnswersOnItsLinks) {
    ASSERT_TRUE(writeNote(notesFolder(), QStringLiteral("port"), QString::number(m_service->boundPort())));
    ASSERT_TRUE(writeNote(notesFolder(), QStringLiteral("link"),
                          QStringLiteral("https://127.0.0.1:%1/velk-peer#fp=%2&code=%3")
                              .arg(m_service->boundPort())
                              .arg(m_service->fingerprint(), m_service->code())));
    const bool done = runLoopUntil([&] { return noteIn(notesFolder(), QStringLiteral("done")).has_value(); }, 120'000);
    EXPECT_TRUE(done);
    ASSERT_EQ(m_links.size(), 2u);
    EXPECT_TRUE(dynamic_cast<BondedChannel*>(m_handed[0].channel.get())) << "the sound came over one road only";
    EXPECT_TRUE(m_links[1]->isClosed()) << "the second link was to be hung up";
}

class AudioLinkOverPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_notes.isValid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kNotesVariable), m_notes.path());
        m_host.setProcessEnvironment(environment);
        m_host.setProcessChannelMode(QProcess::MergedChannels);
        m_host.start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--gtest_also_run_disabled_tests"),
                      QStringLiteral("--gtest_filter=AudioLinkPeerHost.DISABLED_AnswersOnItsLinks")});
        ASSERT_TRUE(m_host.waitForStarted(10'000));
        ASSERT_TRUE(runUntil([&] { return noteIn(m_notes.path(), QStringLiteral("link")).has_value(); }, 60'000))
            << m_host.readAll().toStdString();
    }
    void TearDown() override {
        writeNote(m_notes.path(), QStringLiteral("done"));
        const bool ended = runUntil([&] { return m_host.state() == QProcess::NotRunning; }, 30'000);
        if (!ended)
            m_host.kill();
        const QByteArray said = m_host.readAll();
        EXPECT_TRUE(ended && m_host.exitStatus() == QProcess::NormalExit && m_host.exitCode() == 0) << said.toStdString();
        drainEvents();
    }

    std::optional<QJsonObject> hostSaw(int link) const {
        const auto note = noteIn(m_notes.path(), QStringLiteral("hello-%1").arg(link));
        if (!note)
            return std::nullopt;
        return QJsonDocument::fromJson(note->toUtf8()).object();
    }

    QTemporaryDir m_notes;
    QProcess m_host;
};

} // namespace

TEST_F(AudioLinkOverPeerTest, TwoLinksSayHelloFitTheDriftAndEndEveryRequest) {
    const quint16 port = quint16(noteIn(m_notes.path(), QStringLiteral("port"))->toUInt());
    CuttingRelay relay(port);
    const auto words = std::make_shared<PeerWords>();
    words->declare(nullptr, {QStringLiteral("audio")});
    SecurePeerClient::Options options;
    options.words = words;
    options.audioRoadsPeriod = milliseconds(100);
    options.connectLimit = std::chrono::seconds(10);
    const auto client = std::make_shared<SecurePeerClient>(*noteIn(m_notes.path(), QStringLiteral("link")), options);
    await(client->pair(QStringLiteral("Desk"), SecurePeerClient::newId()));
    client->useCable(int(relay.port()));

    FastAlarms alarms;
    std::vector<std::unique_ptr<AudioLink>> links;
    for (int n = 1; n <= 2; ++n) {
        OpenLink open = await(openLink(client, linkOptions(alarms)));
        auto* bonded = dynamic_cast<BondedChannel*>(open.channel.get());
        ASSERT_TRUE(bonded);
        EXPECT_TRUE(runUntil([&] { return bonded->roads().size() == 2; }, 20'000));
        std::unique_ptr<AudioLink> link = std::move(open.link);
        // Opened one after the other, so the host gives each the drift of its turn.
        ASSERT_TRUE(runUntil([&] { return link->ready().isCompleted(); }, 20'000)) << n;
        EXPECT_EQ(link->key(), QStringLiteral("host-id-%1").arg(n));
        EXPECT_EQ(link->name(), QStringLiteral("Host %1").arg(n));
        EXPECT_EQ(link->has(), (QStringList{"speaker", "sound"}));
        links.push_back(std::move(link));
    }
    for (int n = 1; n <= 2; ++n) {
        ASSERT_TRUE(runUntil([&] { return hostSaw(n).has_value(); }, 20'000));
        EXPECT_EQ(*hostSaw(n), (QJsonObject{{"key", "desk-id"}, {"name", "Desk"}, {"has", QJsonArray{"mic"}}}));
    }

    // The fit of the host's clock follows its drift once the round trips span 8 s; a drift beyond
    // 500 ppm is held at the limit.
    ASSERT_TRUE(runLoopUntil([&] { return links[0]->clock().slope() != 0.0 && links[1]->clock().slope() != 0.0; }, 40'000));
    EXPECT_NEAR(links[0]->clock().slope(), kDrifts[0], 100e-6);
    EXPECT_EQ(links[1]->clock().slope(), -ClockSync::kMaxSlope);
    // The host read its clock while a request was out: mapped here, it lies in that span, give or
    // take the mapping's error (the link held at the limit cannot follow its host, and is not asked).
    const std::int64_t before = linkClock()();
    const QJsonObject clock = await(links[0]->request(QJsonObject{{"type", "clock"}, {"stream", links[0]->newStream()}}));
    const std::int64_t after = linkClock()();
    ASSERT_EQ(clock.value("ok"), QJsonValue(true));
    const std::optional<std::int64_t> mapped = links[0]->clock().toLocal(clock.value("now").toInteger(), after);
    ASSERT_TRUE(mapped);
    EXPECT_GT(*mapped, before - 3'000);
    EXPECT_LT(*mapped, after + 3'000);

    // A request ends with the other side's answer.
    const QJsonObject asked = await(links[0]->request(QJsonObject{{"type", "ask"}, {"stream", links[0]->newStream()}, {"what", "sound"}}));
    EXPECT_EQ(asked.value("ok"), QJsonValue(true));
    EXPECT_EQ(asked.value("echo"), QJsonValue("sound"));

    // Unanswered, it ends when its limit passes.
    Task<QJsonObject> hushed = links[1]->request(QJsonObject{{"type", "hush"}, {"stream", links[1]->newStream()}});
    const std::shared_ptr<FastAlarms::Held> limit = alarms.waitingLimit();
    ASSERT_TRUE(limit);
    limit->fire();
    EXPECT_EQ(await(std::move(hushed)), (QJsonObject{{"ok", false}, {"why", "No answer"}}));

    // And when the other side closes the link first.
    const QJsonObject hungUp = await(links[1]->request(QJsonObject{{"type", "hangup"}, {"stream", links[1]->newStream()}}), 20'000);
    EXPECT_EQ(hungUp, (QJsonObject{{"ok", false}, {"why", "closed"}}));
    EXPECT_TRUE(links[1]->isClosed());
    EXPECT_FALSE(links[0]->isClosed());
    links.clear();
}
