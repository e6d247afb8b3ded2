// The audio link over a channel the test holds: what it says and reads, its ping schedule on
// alarms the test fires, stream numbers, and the three ways a request ends.

#include "app/services/sound_sharing/audio_link.h"

#include "tests/support/test_env.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace parvolan;
using namespace parvolan::test;
using std::chrono::milliseconds;

namespace {

// A channel whose far end is the test: it keeps what the link sends and hands in what the test
// says the other device sent.
class HeldChannel final : public MessageChannel {
public:
    // A refused or closed send returns false and records nothing, so `texts` holds only what the
    // channel accepted.
    bool sendText(const QString& text) override {
        if (m_closed || refuse)
            return false;
        // Kept as a parsed object, so the tests compare fields and values and not key order or
        // spacing. Text that is no JSON object would be stored as an empty object.
        texts.append(QJsonDocument::fromJson(text.toUtf8()).object());
        return true;
    }
    bool sendBytes(const QByteArray& bytes) override {
        if (m_closed || refuse)
            return false;
        binaries.append(bytes);
        return true;
    }
    // The flag is set before `ended` goes out, so a listener that calls close() again from its
    // handler returns early and one that asks isClosed() hears true.
    void close() override {
        if (m_closed)
            return;
        ++closes;
        m_closed = true;
        emit ended();
    }
    bool isClosed() const override { return m_closed; }

    // The message goes through real JSON text, so the link has to parse it as it would from a
    // device. It does not look at `m_closed`: a test can still speak on a closed channel.
    void hear(const QJsonObject& message) { emit textReceived(QString::fromUtf8(QJsonDocument(message).toJson())); }
    // The messages of `type` the link sent.
    QList<QJsonObject> sent(const QString& type) const {
        QList<QJsonObject> found;
        for (const QJsonObject& message : texts)
            if (message.value(QLatin1String("type")).toString() == type)
                found.append(message);
        return found;
    }

    QList<QJsonObject> texts;
    QList<QByteArray> binaries;
    // Makes both sends fail while isClosed() still says false, a failure the sender learns of only
    // from the return value.
    bool refuse = false;
    int closes = 0;

private:
    bool m_closed = false;
};

// The alarms the link set, fired by the test instead of by time.
struct LinkAlarms {
    // The timer and the `set` list share this record, so it outlives its timer and a test can
    // still see afterwards that the alarm was dropped.
    struct Alarm {
        milliseconds after{};
        std::function<void()> action;
        bool dropped = false;
        bool fired = false;
        // `fired` is set before the action runs, because the action may set the next alarm or
        // close the link, and this one must no longer count as waiting by then. start() does not
        // clear the flag, so a timer started again after firing would stay out of waiting().
        void fire() {
            fired = true;
            action();
        }
    };
    std::vector<std::shared_ptr<Alarm>> set;

    // The factory keeps a pointer to this object, so a LinkAlarms must stay in place for as long
    // as anything can still ask it for a timer.
    DeadlineTimers timers() {
        return [this] {
            struct Timer final : DeadlineTimer {
                std::shared_ptr<Alarm> alarm = std::make_shared<Alarm>();
                // The alarm is listed when the timer is built, before start(): until then it has a
                // wait of 0 and an empty action, and must not be fired.
                explicit Timer(LinkAlarms* owner) { owner->set.push_back(alarm); }
                // Destroying a timer is how it is cancelled; the mark is what lets waiting() tell
                // a cancelled alarm from one still pending.
                ~Timer() override { alarm->dropped = true; }
                void start(milliseconds after, std::function<void()> fire) override {
                    alarm->after = after;
                    alarm->action = std::move(fire);
                }
            };
            return std::make_unique<Timer>(this);
        };
    }
    // The alarms still set that wait `after`.
    std::vector<std::shared_ptr<Alarm>> waiting(milliseconds after) const {
        // The result holds its own shared pointers, so firing one of them stays sound even if the
        // action destroys the timer or adds alarms to `set`.
        std::vector<std::shared_ptr<Alarm>> found;
        for (const auto& alarm : set)
            if (!alarm->dropped && !alarm->fired && alarm->after == after)
                found.push_back(alarm);
        return found;
    }
};

// The callbacks capture `this`, so a fixture must stay where it was built. `link` is declared
// after the clock value, the alarms and the channel, so it is destroyed before them and can still
// use all three while it ends.
struct LinkFixture {
    explicit LinkFixture(bool dialer = true) {
        AudioLink::Options options;
        options.now = [this] { return now; };
        options.timers = alarms.timers();
        link = std::make_unique<AudioLink>(channel, dialer, options);
        link->setOnMessage([this](const QJsonObject& message) { handed.append(message); });
    }
    void start() { link->start({QStringLiteral("mic"), QStringLiteral("speaker")}, QStringLiteral("me-id"), QStringLiteral("Desk")); }

    // Microseconds: the ping test advances it by the wait in milliseconds times 1000.
    std::int64_t now = 1'000'000;
    LinkAlarms alarms;
    std::shared_ptr<HeldChannel> channel = std::make_shared<HeldChannel>();
    std::unique_ptr<AudioLink> link;
    QList<QJsonObject> handed;
};

// The fields are taken as QJsonValue rather than text and lists, so that a case can put a number
// or a plain word where the other device should have sent something else.
QJsonObject linkHello(const QJsonValue& id, const QJsonValue& name, const QJsonValue& has) {
    return QJsonObject{{"type", "hello"}, {"v", 1}, {"id", id}, {"name", name}, {"has", has}};
}

} // namespace

// Drives the schedule by hand: each round takes the one pending alarm, notes its wait, moves the
// clock on by it and fires it. The first ping needs no alarm, as start() sends it right after the
// hello.
TEST(AudioLinkTest, SaysHelloThenPingsSevenTimesInTheFirstSecondAndThenEverySecond) {
    LinkFixture f;
    f.start();
    ASSERT_GE(f.channel->texts.size(), 2);
    EXPECT_EQ(f.channel->texts[0], linkHello("me-id", "Desk", QJsonArray{"mic", "speaker"}));
    EXPECT_EQ(f.channel->texts[1], (QJsonObject{{"type", "ping"}, {"t", 1'000'000}}));

    std::vector<milliseconds> waits;
    for (int step = 0; step < 9; ++step) {
        // Collected before firing, since the fired action adds to `alarms.set` and would disturb a
        // loop still running over it.
        std::vector<std::shared_ptr<LinkAlarms::Alarm>> due;
        for (const auto& alarm : f.alarms.set)
            if (!alarm->dropped && !alarm->fired)
                due.push_back(alarm);
        ASSERT_EQ(due.size(), 1u) << "one ping alarm at a time";
        waits.push_back(due.front()->after);
        // The clock moves before the alarm fires, because the ping carries the time of its sending
        // as `t`.
        f.now += due.front()->after.count() * 1000;
        due.front()->fire();
    }
    const std::vector<milliseconds> expected{milliseconds(150), milliseconds(150), milliseconds(150),
                                             milliseconds(150), milliseconds(150), milliseconds(150),
                                             milliseconds(1000), milliseconds(1000), milliseconds(1000)};
    EXPECT_EQ(waits, expected);
    const QList<QJsonObject> pings = f.channel->sent("ping");
    // One ping from start() and nine from the alarms.
    ASSERT_EQ(pings.size(), 10);
    // The seventh ping follows six waits of 150 ms: 1,000,000 + 6 x 150,000 = 1,900,000. The next
    // wait is the first of 1000 ms, which gives 2,900,000.
    EXPECT_EQ(pings[6].value("t").toInteger(), 1'900'000);
    EXPECT_EQ(pings[7].value("t").toInteger(), 2'900'000);

    // Closing stops the pings.
    f.link->close();
    // waiting() leaves out fired and dropped alarms, so an alarm set by the last ping passes here
    // only if closing destroyed its timer.
    EXPECT_TRUE(f.alarms.waiting(milliseconds(1000)).empty());
}

// Each bad part of a hello is dropped on its own: the other parts still count, ready() completes
// all the same, and the owner is handed the message as it came, not the cleaned values.
TEST(AudioLinkTest, ReadsTheHelloOfTheOtherDeviceCleaned) {
    struct Case {
        const char* what;
        QJsonObject message;
        std::optional<QString> key;
        std::optional<QString> name;
        QStringList has;
    };
    // An id this long gives no key at all, rather than a shortened one that could match another
    // device.
    const QString longId(121, QLatin1Char('i'));
    // 32 letters are skipped while the 31 in the third case are kept, which puts the longest
    // accepted word at 31.
    const QString longWord(32, QLatin1Char('w'));
    // A blank name trims down to nothing and reads as no name, not as an empty one. A `has` that
    // is no list reads as an empty list. Words keep the order in which they first appear.
    const Case cases[] = {
        {"plain", linkHello("abc", "Phone", QJsonArray{"mic"}), "abc", "Phone", {"mic"}},
        {"an id of 121 characters, a padded name", linkHello(longId, "  Phone \t", QJsonArray{}), std::nullopt, "Phone", {}},
        {"words: a number, a long word and a repeat skipped", linkHello("abc", "x", QJsonArray{"mic", 5, longWord, "mic", QString(31, 'w')}),
         "abc", "x", {"mic", QString(31, 'w')}},
        {"words that are no list, a blank name, an id that is no text", linkHello(7, "   ", "mic"), std::nullopt, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        LinkFixture f;
        f.start();
        f.channel->hear(c.message);
        EXPECT_EQ(f.link->key(), c.key) << c.what;
        EXPECT_EQ(f.link->name(), c.name) << c.what;
        EXPECT_EQ(f.link->has(), c.has) << c.what;
        EXPECT_TRUE(f.link->ready().isCompleted()) << c.what;
        EXPECT_EQ(f.handed, QList<QJsonObject>{c.message}) << c.what;
    }
}

// The link's own hello does not make it ready; the first hello heard does. What comes later only
// replaces the stored values.
TEST(AudioLinkTest, ALaterHelloOrHasReplacesWhatTheDeviceSaidWithoutBeingReadyAgain) {
    LinkFixture f;
    f.start();
    EXPECT_FALSE(f.link->ready().isCompleted());
    f.channel->hear(linkHello("one", "First", QJsonArray{"mic"}));
    EXPECT_TRUE(f.link->ready().isCompleted());
    f.channel->hear(linkHello("two", "Second", QJsonArray{"speaker", "sound"}));
    EXPECT_EQ(f.link->key(), QStringLiteral("two"));
    EXPECT_EQ(f.link->name(), QStringLiteral("Second"));
    EXPECT_EQ(f.link->has(), (QStringList{"speaker", "sound"}));
    f.channel->hear(QJsonObject{{"type", "has"}, {"has", QJsonArray{"mic", "mic"}}});
    // The list is replaced whole and not added to: "speaker" and "sound" are gone, and the
    // repeated "mic" counts once.
    EXPECT_EQ(f.link->has(), QStringList{"mic"});
    // Both hellos and the `has` message were handed to the owner too, although the link had
    // already used them itself.
    EXPECT_EQ(f.handed.size(), 3);
    // The owner's names stand until the device says hello again.
    f.link->setKey(QStringLiteral("device-7"));
    f.link->setName(QStringLiteral("Known phone"));
    EXPECT_EQ(f.link->key(), QStringLiteral("device-7"));
    EXPECT_EQ(f.link->name(), QStringLiteral("Known phone"));
}

TEST(AudioLinkTest, AnswersPingsAndFeedsPongsToTheClock) {
    LinkFixture f;
    f.start();
    // Moved away from the time of start(), so that `theirs` can only match if the clock is read
    // when the ping arrives.
    f.now = 5'000'000;
    f.channel->hear(QJsonObject{{"type", "ping"}, {"t", 42}});
    f.channel->hear(QJsonObject{{"type", "ping"}});
    f.channel->hear(QJsonObject{{"type", "ping"}, {"t", "odd"}});
    // Every ping gets its pong, even one without a usable stamp: `t` is echoed with whatever type
    // it had, and a missing one goes back as null.
    const QList<QJsonObject> pongs = f.channel->sent("pong");
    ASSERT_EQ(pongs.size(), 3);
    EXPECT_EQ(pongs[0], (QJsonObject{{"type", "pong"}, {"t", 42}, {"theirs", 5'000'000}}));
    EXPECT_EQ(pongs[1], (QJsonObject{{"type", "pong"}, {"t", QJsonValue::Null}, {"theirs", 5'000'000}}));
    EXPECT_EQ(pongs[2].value("t"), QJsonValue("odd"));

    // Pongs with stamps that are no integers leave the clock as it was.
    f.channel->hear(QJsonObject{{"type", "pong"}, {"t", 1.5}, {"theirs", 50'000}});
    f.channel->hear(QJsonObject{{"type", "pong"}, {"theirs", 50'000}});
    f.channel->hear(QJsonObject{{"type", "pong"}, {"t", 0}, {"theirs", "50000"}});
    // Both stamps have to be integers. A fraction, a missing `t` and a number sent as text each
    // leave the clock without a sample.
    EXPECT_EQ(f.link->clock().sampleCount(), 0u);
    // The pong now arrives 1,000 after its ping left at 0, so the other clock's 50,000 is matched
    // with the midpoint, 500. The offset is 49,500, and 60,000 over there becomes 10,500 here.
    f.now = 1'000;
    f.channel->hear(QJsonObject{{"type", "pong"}, {"t", 0}, {"theirs", 50'000}});
    EXPECT_EQ(f.link->clock().sampleCount(), 1u);
    EXPECT_EQ(f.link->clock().toLocal(60'000, 2'000), 10'500);
    EXPECT_TRUE(f.handed.isEmpty()) << "pings and pongs are the link's own";
}

// Sorts input three ways: broken text, stray answers and undecodable bytes vanish silently;
// objects the link has no use for go to the owner; sound goes to the packet or frame callback.
TEST(AudioLinkTest, DropsWhatIsMalformedAndHandsOnWhatIsTheOwners) {
    LinkFixture f;
    QList<std::pair<AudioPacket, std::int64_t>> packets;
    f.link->setOnPacket([&](const AudioPacket& packet, std::int64_t at) { packets.append({packet, at}); });
    f.start();
    // start() has already sent a hello and a ping, so silence is measured from this count and not
    // from zero.
    const int sentBefore = int(f.channel->texts.size());
    // Sent as raw text because hear() can only send objects. The two lines that follow are valid
    // JSON, but a list and a string, and are dropped like the broken text.
    emit f.channel->textReceived(QStringLiteral("{not json"));
    emit f.channel->textReceived(QStringLiteral("[1,2]"));
    emit f.channel->textReceived(QStringLiteral("\"hello\""));
    f.channel->hear(QJsonObject{{"type", "answer"}, {"stream", 3}, {"ok", true}});
    f.channel->hear(QJsonObject{{"type", "answer"}, {"stream", "3"}});
    // The first answer is well formed but no request waits on stream 3; the second names its
    // stream as text. Neither is the owner's business.
    EXPECT_TRUE(f.handed.isEmpty());
    EXPECT_EQ(f.channel->texts.size(), sentBefore) << "nothing malformed is answered";

    // An object whose type is unknown, missing or not even text still goes to the owner unchanged:
    // only the link's own types are held back.
    const QJsonObject tune{{"type", "tune"}, {"stream", 130}, {"volume", 0.5}};
    const QJsonObject untyped{{"stream", 1}};
    const QJsonObject oddType{{"type", 5}};
    f.channel->hear(tune);
    f.channel->hear(untyped);
    f.channel->hear(oddType);
    EXPECT_EQ(f.handed, (QList<QJsonObject>{tune, untyped, oddType}));

    AudioPacket packet;
    packet.seq = 9;
    packet.time = 123;
    packet.stream = 130;
    packet.samples = AudioPacket::silence(1);
    f.now = 7'000;
    emit f.channel->bytesReceived(packet.encode());
    emit f.channel->bytesReceived(packet.encode().chopped(1));
    emit f.channel->bytesReceived(QByteArray("VV not sound"));
    // The packet short of one byte and the one with the wrong opening letters are dropped without
    // a callback.
    ASSERT_EQ(packets.size(), 1);
    EXPECT_EQ(packets[0].first.seq, 9u);
    EXPECT_EQ(packets[0].first.stream, 130);
    // The second argument is the link's clock at arrival, not the packet's own time of 123.
    EXPECT_EQ(packets[0].second, 7'000);

    // With a frame taker, every binary message goes to it as it came, and none is decoded.
    QList<QByteArray> frames;
    // The packet callback is still set here, so this also shows that the frame callback takes
    // precedence over it.
    f.link->setOnFrame([&](const QByteArray& bytes, std::int64_t) { frames.append(bytes); });
    emit f.channel->bytesReceived(packet.encode());
    emit f.channel->bytesReceived(QByteArray("VV"));
    EXPECT_EQ(frames, (QList<QByteArray>{packet.encode(), QByteArray("VV")}));
    EXPECT_EQ(packets.size(), 1);

    f.link->sendPacket(packet);
    EXPECT_EQ(f.channel->binaries, QList<QByteArray>{packet.encode()});
}

// The two ends draw from separate ranges, 1 to 127 for the dialer and 128 to 254 for the other
// side, so both can open streams at once without agreeing on a number. Both ranges fit the single
// byte a packet has for its stream.
TEST(AudioLinkTest, HandsOutStreamNumbersInTurnOnEachSide) {
    {
        LinkFixture f(false);
        EXPECT_EQ(f.link->newStream(), 128);
        EXPECT_EQ(f.link->newStream(), 129);
        EXPECT_EQ(f.link->newStream(), 130);
        f.link->release(129);
        f.link->release(200); // not taken: nothing happens
        EXPECT_EQ(f.link->newStream(), 131) << "a released number waits for its turn";
        // Takes the rest of the range up to 254. The search then wraps round to 128 and passes
        // over what is taken until it meets 129, the one number released.
        for (int n = 132; n <= 254; ++n)
            ASSERT_EQ(f.link->newStream(), n);
        EXPECT_EQ(f.link->newStream(), 129) << "its turn came";
        EXPECT_THROW(f.link->newStream(), NoFreeStreams);
        // Asked again to read the message: a failed call takes nothing, so the next one fails in
        // the same way.
        try {
            f.link->newStream();
        } catch (const NoFreeStreams& e) {
            EXPECT_STREQ(e.what(), "No free streams on this link");
        }
    }
    LinkFixture dialing(true);
    EXPECT_EQ(dialing.link->newStream(), 1);
    for (int n = 2; n <= 127; ++n)
        ASSERT_EQ(dialing.link->newStream(), n);
    EXPECT_THROW(dialing.link->newStream(), NoFreeStreams);
}

TEST(AudioLinkTest, ARequestEndsWithItsAnswer) {
    LinkFixture f;
    f.start();
    // The request is sent and its limit set before anyone awaits the task, which is why the checks
    // below can look at the channel first and the answer can arrive before await().
    Task<QJsonObject> asked = f.link->request(QJsonObject{{"type", "ask"}, {"stream", 3}, {"what", "sound"}});
    ASSERT_EQ(f.channel->sent("ask").size(), 1);
    ASSERT_EQ(f.alarms.waiting(AudioLink::kAnswerLimit).size(), 1u);
    // An answer on another stream is not this one's.
    f.channel->hear(QJsonObject{{"type", "answer"}, {"stream", 4}, {"ok", true}});
    const QJsonObject answer{{"type", "answer"}, {"stream", 3}, {"ok", true}, {"latencyMs", 40}};
    f.channel->hear(answer);
    // The whole answer is returned, including fields such as `latencyMs` that the link does not
    // need for matching.
    EXPECT_EQ(await(std::move(asked)), answer);
    EXPECT_TRUE(f.alarms.waiting(AudioLink::kAnswerLimit).empty()) << "the limit outlived its request";
    // The stream waits for nothing now: a late repeat is dropped, not handed on.
    f.channel->hear(answer);
    EXPECT_TRUE(f.handed.isEmpty());
}

TEST(AudioLinkTest, ARequestEndsWithoutAnAnswerAfterItsLimit) {
    LinkFixture f;
    f.start();
    Task<QJsonObject> asked = f.link->request(QJsonObject{{"type", "ask"}, {"stream", 3}});
    // The limit is written out as 90 seconds here instead of using kAnswerLimit, so a changed
    // constant fails this test.
    const auto limits = f.alarms.waiting(milliseconds(90'000));
    ASSERT_EQ(limits.size(), 1u);
    limits.front()->fire();
    // The link makes this result itself. It has the `ok` and `why` of a refusal but no type or
    // stream, so callers can treat both alike.
    EXPECT_EQ(await(std::move(asked)), (QJsonObject{{"ok", false}, {"why", "No answer"}}));
    // The answer that comes too late reaches nobody, and the stream can ask again.
    f.channel->hear(QJsonObject{{"type", "answer"}, {"stream", 3}, {"ok", true}});
    EXPECT_TRUE(f.handed.isEmpty());
    // Works only if the expired request has left the stream's place free.
    Task<QJsonObject> again = f.link->request(QJsonObject{{"type", "ask"}, {"stream", 3}});
    f.channel->hear(QJsonObject{{"type", "answer"}, {"stream", 3}, {"ok", true}});
    EXPECT_EQ(await(std::move(again)).value("ok"), QJsonValue(true));
}

// Whichever way a link ends, each waiting request must complete with the same "closed" result; one
// left out would keep its caller waiting.
TEST(AudioLinkTest, ARequestEndsWhenTheLinkCloses) {
    struct Case {
        const char* what;
        std::function<void(LinkFixture&)> end;
    };
    const Case cases[] = {
        {"the owner closes it", [](LinkFixture& f) { f.link->close(); }},
        {"the channel ends", [](LinkFixture& f) { f.channel->close(); }},
        {"a send is refused",
         [](LinkFixture& f) {
             // The channel still counts as open here, so the link has to take the false from
             // sendText() as the end and close the channel itself.
             f.channel->refuse = true;
             f.link->send(QJsonObject{{"type", "here"}});
         }},
        {"the owner drops it", [](LinkFixture& f) { f.link.reset(); }},
        {"the owner closes it on a message",
         [](LinkFixture& f) {
             // The link is closed from inside its own message delivery, so the requests end while
             // that call is still on the stack.
             f.link->setOnMessage([&f](const QJsonObject&) { f.link->close(); });
             f.channel->hear(QJsonObject{{"type", "stop"}});
         }},
        {"the owner drops it on a message",
         [](LinkFixture& f) {
             // The callback destroys the link that is calling it, and with it the stored callback,
             // so the delivery must not rely on the link's members once the callback has run.
             f.link->setOnMessage([&f](const QJsonObject&) { f.link.reset(); });
             f.channel->hear(QJsonObject{{"type", "stop"}});
         }},
    };
    for (const Case& c : cases) {
        LinkFixture f;
        f.start();
        Task<QJsonObject> first = f.link->request(QJsonObject{{"type", "ask"}, {"stream", 3}});
        Task<QJsonObject> second = f.link->request(QJsonObject{{"type", "play"}, {"stream", 5}});
        // A request on a stream that already waits takes the stream's answer over.
        Task<QJsonObject> third = f.link->request(QJsonObject{{"type", "play"}, {"stream", 5}});
        // Two seconds pass on the clock, yet no alarm fires by itself, so only `c.end` can finish
        // the requests.
        f.now += 2'000'000;
        c.end(f);
        const QJsonObject closed{{"ok", false}, {"why", "closed"}};
        // All end at once, before any limit has passed.
        EXPECT_EQ(await(std::move(first), 1'000), closed) << c.what;
        EXPECT_EQ(await(std::move(second), 1'000), closed) << c.what;
        EXPECT_EQ(await(std::move(third), 1'000), closed) << c.what;
        // All three limits must be gone, including that of the second request, whose stream the
        // third took over.
        EXPECT_TRUE(f.alarms.waiting(AudioLink::kAnswerLimit).empty()) << c.what;
        // Holds for the case where the channel ended first as well as for those where the link
        // closes it.
        EXPECT_EQ(f.channel->closes, 1) << c.what;
        EXPECT_TRUE(f.channel->isClosed()) << c.what;
    }
}

TEST(AudioLinkTest, AClosedLinkClosesOnceSendsNothingAndRefusesRequestsAsClosed) {
    LinkFixture f;
    f.start();
    f.link->close();
    f.link->close();
    EXPECT_EQ(f.channel->closes, 1);
    // Closing completes closed() but leaves ready() open, so code waiting for a hello has to watch
    // closed() as well.
    EXPECT_TRUE(f.link->closed().isCompleted());
    EXPECT_TRUE(f.link->isClosed());
    EXPECT_FALSE(f.link->ready().isCompleted()) << "closing is no hello";
    // Counted after closing, so the hello and ping from start() are left out. The three sends that
    // follow are quietly ignored and do not throw.
    const int sent = int(f.channel->texts.size());
    f.link->send(QJsonObject{{"type", "here"}});
    f.link->answer(3, true);
    f.link->sendBytes("VA");
    EXPECT_EQ(f.channel->texts.size(), sent);
    EXPECT_TRUE(f.channel->binaries.isEmpty());
    // A request on a closed link gives the same result as one cut off by closing, so callers need
    // no separate check before asking.
    EXPECT_EQ(await(f.link->request(QJsonObject{{"type", "ask"}, {"stream", 3}})),
              (QJsonObject{{"ok", false}, {"why", "closed"}}));
    // Nothing heard on a closed link reaches the owner.
    emit f.channel->textReceived(QStringLiteral("{\"type\":\"tune\"}"));
    EXPECT_TRUE(f.handed.isEmpty());
}

TEST(AudioLinkTest, ARequestNeedsAnIntegerStreamAndAnAnswerCarriesWhatItIsGiven) {
    LinkFixture f;
    f.start();
    const int sent = int(f.channel->texts.size());
    // Null, a fraction and a number as text: without an integer stream no answer could be matched,
    // so the request throws std::invalid_argument instead of waiting out its limit.
    for (const QJsonValue& stream : {QJsonValue(), QJsonValue(1.5), QJsonValue("3")})
        EXPECT_THROW(await(f.link->request(QJsonObject{{"type", "ask"}, {"stream", stream}})), std::invalid_argument);
    EXPECT_EQ(f.channel->texts.size(), sent) << "a request without a stream was sent";

    // The extra fields are laid beside the standard ones in the same object. Without a reason, as
    // in the next answer, `why` is left out rather than sent empty.
    f.link->answer(130, false, QJsonObject{{"fast", "udp"}}, QStringLiteral("Busy"));
    f.link->answer(131, true);
    const QList<QJsonObject> answers = f.channel->sent("answer");
    ASSERT_EQ(answers.size(), 2);
    EXPECT_EQ(answers[0], (QJsonObject{{"type", "answer"}, {"stream", 130}, {"ok", false}, {"why", "Busy"}, {"fast", "udp"}}));
    EXPECT_EQ(answers[1], (QJsonObject{{"type", "answer"}, {"stream", 131}, {"ok", true}}));
}
