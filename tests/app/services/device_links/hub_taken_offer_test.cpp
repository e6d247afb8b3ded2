// A device that joined another takes the offers that device queues for it: two hubs in one
// process on loopback, A joined to B and polling it; B sends to A through the offer A polls.

#include "app/core/async/detached.h"
#include "app/services/device_links/device_sends.h"
#include "app/services/hub/device_hub.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/common/inbox_failures.h"
#include "app/services/peer/features/offers/hosted_offers.h"
#include "app/services/peer/features/taken_offers/offer_taker.h"
#include "app/services/peer/features/viewer/viewer_events_feature.h"
#include "app/services/peer/server/secure_peer_service.h"
#include "tests/support/hub_test_support.h"
#include "tests/support/test_env.h"
#include "tests/support/test_files.h"
#include "tests/support/two_hubs.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::test;
using namespace std::chrono_literals;

namespace {

struct TakenOutcome {
    bool ended = false;
    QString failure;
};

Task<void> runTakenSend(DeviceSends* sends, SendTarget target, QStringList paths, std::shared_ptr<TakenOutcome> out) {
    try {
        const std::function<bool()> cancelled;
        const std::function<void(qint64, qint64)> progress;
        co_await sends->send(target, paths, cancelled, progress);
    } catch (const std::exception& e) {
        out->failure = messageOf(e);
    }
    out->ended = true;
}

class HubTakenOfferTest : public ::testing::Test {
protected:
    // A joins B by B's code; `polls` false leaves B's events for the test to take.
    void join(bool polls = true) {
        ASSERT_TRUE(m_dir.isValid());
        const quint16 pa = freeUdpPort();
        const quint16 pb = freeUdpPort();
        const auto joiner = [polls](DeviceOptions& options) {
            if (!polls)
                options.pollPeriod = 3'600'000ms;
            options.features.taken.ownerWait = 2'000ms;
        };
        m_a = std::make_unique<Device>(m_dir.path() + QStringLiteral("/A"), QStringLiteral("A"), pa, pb, joiner);
        const QString base = m_dir.path() + QStringLiteral("/B");
        const auto sender = [](DeviceOptions& options) {
            options.features.offers.answerWait = 4'000ms;
            options.features.offers.stopCheck = 20ms;
        };
        m_b = std::make_unique<Device>(base, QStringLiteral("B"), pb, pa, sender);
        m_joined = joinByCode(*m_a, *m_b);
        ASSERT_TRUE(m_joined);
        m_small = base + QStringLiteral("/files/Docs/note.txt");
        ASSERT_TRUE(writeFile(m_small, "a short note"));
        m_large = base + QStringLiteral("/files/Docs/large.bin");
        ASSERT_TRUE(writeFile(m_large, pattern(3 * 1024 * 1024 + 11)));
    }
    void TearDown() override {
        m_a.reset();
        m_b.reset();
        drainEvents();
    }

    SendTarget targetA() const { return connectedTarget(*m_b->sends, QStringLiteral("A")); }
    std::shared_ptr<TakenOutcome> send(QStringList paths) {
        auto out = std::make_shared<TakenOutcome>();
        startDetached(runTakenSend(m_b->sends.get(), targetA(), std::move(paths), out), QStringLiteral("test"));
        return out;
    }
    static bool ended(const std::shared_ptr<TakenOutcome>& out) {
        return runUntil([&] { return out->ended; }, 15'000);
    }
    // The offer B queued for A, taken from B's queue as A's poll would.
    QJsonObject takeQueued() {
        QJsonObject offer;
        runUntil([&] {
            const QJsonObject answer = await(m_joined->json(QStringLiteral("/viewer-events")));
            for (const QJsonValue& event : answer.value(QStringLiteral("events")).toArray())
                offer = event.toObject();
            return !offer.isEmpty();
        });
        return offer;
    }
    const std::shared_ptr<OfferTaker>& taker() const { return m_a->features->offerTaker(); }

    QTemporaryDir m_dir;
    QString m_small;
    QString m_large;
    std::unique_ptr<Device> m_a;
    std::unique_ptr<Device> m_b;
    std::shared_ptr<SecurePeerClient> m_joined;
};

TEST_F(HubTakenOfferTest, TheOwnerIsAskedOnceTheFilesLandWholeAndAnAlwaysAnswerSkipsTheNextQuestion) {
    join();
    m_a->ownerAnswers(InboxDecision::acceptAlways);
    QList<std::pair<QString, QStringList>> received;
    // The second send's report can come after this test's body: the listening goes with
    // `received`, never after it.
    QObject listening;
    QObject::connect(m_a->features->inboxReports().get(), &InboxReports::received, &listening,
                     [&received](QString device, QStringList paths) { received.append({device, paths}); });
    const auto first = send({m_small, m_large});
    ASSERT_TRUE(ended(first));
    EXPECT_EQ(first->failure, QString());
    EXPECT_EQ(m_a->askedBy, QStringList{"B"});
    ASSERT_EQ(m_a->offered.size(), 2);
    EXPECT_EQ(m_a->offered.at(1).size, 3 * 1024 * 1024 + 11);
    EXPECT_EQ(readFile(m_a->received() + "/note.txt"), readFile(m_small));
    EXPECT_EQ(sha256Of(m_a->received() + "/large.bin"), sha256Of(m_large));
    ASSERT_TRUE(runUntil([&] { return received.size() == 1; }));
    EXPECT_EQ(received.first().first, "B");
    EXPECT_EQ(received.first().second.size(), 2);
    EXPECT_TRUE(taker()->alwaysTakes(m_joined.get()));

    // "Always" holds for this connection: the next offer is taken without a question, under a free name.
    const auto second = send({m_small});
    ASSERT_TRUE(ended(second));
    EXPECT_EQ(second->failure, QString());
    EXPECT_EQ(m_a->askedBy.size(), 1);
    EXPECT_EQ(readFile(m_a->received() + "/note (1).txt"), readFile(m_small));
}

TEST_F(HubTakenOfferTest, ADeclineOrAFullDiskEndsTheSendWithItsReason) {
    join();
    struct Case {
        const char* name;
        InboxDecision decision;
        qint64 freeBytes;
        QString failure;
        bool asked;
    };
    const QList<Case> cases = {
        {"declined", InboxDecision::decline, qint64(1) << 40, "The other device declined the files", true},
        // The room is checked before the owner is bothered.
        {"no room", InboxDecision::accept, 1024, "The other device could not save them", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_a->askedBy.clear();
        m_a->ownerAnswers(c.decision);
        m_a->freeBytes = c.freeBytes;
        const auto out = send({m_small});
        ASSERT_TRUE(ended(out));
        EXPECT_EQ(out->failure, c.failure);
        EXPECT_EQ(!m_a->askedBy.isEmpty(), c.asked);
        EXPECT_TRUE(m_a->receivedNames().isEmpty());
    }
}

TEST_F(HubTakenOfferTest, MalformedOffersAreDeclinedWithoutAQuestion) {
    join(false);
    m_a->ownerAnswers(InboxDecision::accept);
    const QJsonObject good{{"path", "/Docs/note.txt"}, {"name", "note.txt"}, {"size", 12}};
    QJsonArray tooMany;
    for (int i = 0; i < OfferTaker::kItemLimit + 1; ++i)
        tooMany.append(good);
    const QJsonArray allBad = {
        QJsonObject{{"path", "Docs/note.txt"}, {"name", "note.txt"}, {"size", 12}},
        QJsonObject{{"path", "/Docs/note.txt"}, {"name", "note.txt"}, {"size", -1}},
        QJsonObject{{"path", "/Docs/note.txt"}, {"name", "note.txt"}, {"size", 1.5}},
        QJsonObject{{"path", "/Docs/.note"}, {"name", ".note"}, {"size", 12}},
        QJsonObject{{"path", "/Docs/x"}, {"name", "../x"}, {"size", 12}},
        QJsonValue("not an item"),
    };
    for (const QJsonArray& items : {tooMany, allBad}) {
        // B's real offer, its items replaced: the decline reaches B and ends its send.
        const auto out = send({m_small});
        QJsonObject event = takeQueued();
        ASSERT_FALSE(event.isEmpty());
        event.insert("items", items);
        await(OfferTaker::takeOffer(taker(), m_joined, event));
        ASSERT_TRUE(ended(out));
        EXPECT_EQ(out->failure, "The other device declined the files");
    }
    EXPECT_TRUE(m_a->askedBy.isEmpty());
    // An event without a usable request id or from a client the hub does not hold is ignored.
    await(OfferTaker::takeOffer(taker(), m_joined, {{"requestId", QString(129, 'a')}, {"items", QJsonArray{good}}}));
    EXPECT_TRUE(m_a->askedBy.isEmpty());
}

TEST_F(HubTakenOfferTest, AFileAnnouncedAtAnotherSizeThanApprovedIsStoppedAndNotSaved) {
    join(false);
    m_a->ownerAnswers(InboxDecision::accept);
    const auto out = send({m_large, m_small});
    QJsonObject event = takeQueued();
    QJsonArray items = event.value("items").toArray();
    ASSERT_EQ(items.size(), 2);
    QJsonObject large = items.at(0).toObject();
    large.insert("size", large.value("size").toInteger() - 1);
    items.replace(0, large);
    event.insert("items", items);
    await(OfferTaker::takeOffer(taker(), m_joined, event));
    ASSERT_TRUE(ended(out));
    // One of two saved: the sender hears of a partial send.
    EXPECT_EQ(out->failure, "Only some of the files were sent");
    EXPECT_EQ(m_a->receivedNames(), QStringList{"note.txt"});
}

// --- The owner's questions, without a network ------------------------------------------------

struct Question {
    QString name;
    QDateTime deadline;
    toolkit::Completer<InboxDecision> answer;
};

Task<std::optional<InboxDecision>> asked(QList<Question>* questions, QString name, QDateTime deadline) {
    questions->append(Question{name, deadline, {}});
    const toolkit::Completer<InboxDecision> answer = questions->last().answer;
    const InboxDecision decision = co_await answer;
    co_return decision;
}

// The owner's sheet for offered files, noting each question as it comes.
void showFilesOn(OwnerQuestions& desk, QList<Question>* questions) {
    desk.answerWith(questions, OwnerQuestion::kFiles, [questions](OwnerQuestion question) {
        const QDateTime deadline = question.deadline;
        const FilesAnswerer answer = [questions, deadline](QString name, QList<InboxItem>) {
            return asked(questions, name, deadline);
        };
        return filesAnswered(answer, std::move(question));
    });
}

Task<void> askInto(std::shared_ptr<OfferTaker> taker, QString name, std::shared_ptr<QString> outcome) {
    try {
        QList<InboxItem> items;
        const InboxDecision decision = co_await OfferTaker::askInbox(taker, name, std::move(items));
        *outcome = decision == InboxDecision::accept ? "accept" : "other";
    } catch (const InboxUnanswered&) {
        *outcome = "unanswered";
    }
}

TEST(OfferTakerQuestions, QuestionsGoOneAtATimeAndEachHasItsTimeFromWhenItArrived) {
    QDateTime clock = QDateTime::fromSecsSinceEpoch(1'800'000'000);
    const auto desk = std::make_shared<OwnerQuestions>([&clock] { return clock; });
    OfferTakerOptions options;
    options.ownerWait = 120'000ms;
    OfferTakerDeps deps;
    deps.owner = desk;
    auto taker = std::make_shared<OfferTaker>(options, deps);
    QList<Question> questions;
    showFilesOn(*desk, &questions);

    const auto first = std::make_shared<QString>();
    const auto second = std::make_shared<QString>();
    const auto third = std::make_shared<QString>();
    startDetached(askInto(taker, "one", first), "test");
    startDetached(askInto(taker, "two", second), "test");
    drainEvents();
    ASSERT_EQ(questions.size(), 1);
    EXPECT_EQ(questions.first().deadline, clock.addSecs(120));
    // The second arrived with the first; its time runs out while the first is shown.
    clock = clock.addSecs(121);
    startDetached(askInto(taker, "three", third), "test");
    questions.first().answer.complete(InboxDecision::accept);
    ASSERT_TRUE(runUntil([&] { return !second->isEmpty() && questions.size() == 2; }));
    EXPECT_EQ(*first, "accept");
    EXPECT_EQ(*second, "unanswered");
    EXPECT_EQ(questions.at(1).name, "three");
    questions[1].answer.complete(InboxDecision::decline);
    ASSERT_TRUE(runUntil([&] { return !third->isEmpty(); }));
    EXPECT_EQ(*third, "other");
}

TEST(OfferTakerQuestions, AnOwnerWhoDoesNotAnswerInTimeLeavesTheOfferUnanswered) {
    const auto desk = std::make_shared<OwnerQuestions>();
    OfferTakerOptions options;
    options.ownerWait = 50ms;
    OfferTakerDeps deps;
    deps.owner = desk;
    auto taker = std::make_shared<OfferTaker>(options, deps);
    QList<Question> questions;
    showFilesOn(*desk, &questions);
    const auto outcome = std::make_shared<QString>();
    startDetached(askInto(taker, "one", outcome), "test");
    ASSERT_TRUE(runUntil([&] { return !outcome->isEmpty(); }));
    EXPECT_EQ(*outcome, "unanswered");
    // Nobody to ask at all takes nothing.
    desk->stopAnswering(&questions);
    startDetached(askInto(taker, "two", outcome), "test");
    ASSERT_TRUE(runUntil([&] { return *outcome == "other"; }));
}

} // namespace
