// Files offered to a device that joined this one, both ends in one process on loopback: the
// joined device polls its events, answers the offer and fetches each offered file through the
// file route; offers end declined, unanswered, failed, stopped or silent; reads outside an
// offer keep the session's own limits.

#include "app/core/async/detached.h"
#include "app/core/store/settings_store.h"
#include "app/services/peer/client/inbox_answers.h"
#include "app/services/peer/client/remote_files.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/devices/known_devices.h"
#include "app/services/files/thumbnail_queue.h"
#include "app/services/peer/features/files/remote_files_feature.h"
#include "app/services/peer/features/inbox/inbox_feature.h"
#include "app/services/peer/features/offers/hosted_offers.h"
#include "app/services/peer/features/viewer/viewer_events_feature.h"
#include "app/services/peer/pairing/pairing_feature.h"
#include "app/services/peer/server/peer_server_state.h"
#include "app/services/peer/server/secure_peer_service.h"
#include "app/services/transfers/transfer_center.h"
#include "tests/support/peer_server_fixture.h"
#include "tests/support/test_env.h"
#include "tests/support/test_files.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::test;

namespace {

// How one offer ended, filled in while the test plays the joined device.
struct Outcome {
    // Set last, after `saved` or `failure`, so a test that has waited for it can read both.
    bool ended = false;
    // Stays empty when the offer throws, which tells a failed offer from one that ended with 0
    // files saved.
    std::optional<int> saved;
    QString failure;
    QList<std::pair<qint64, qint64>> progress;
};

// The parameters are taken by value because the coroutine runs on after start() has returned;
// references to that call's arguments would dangle. `out` is shared for the same reason. Every
// std::exception ends up as text in `failure`, since nobody awaits a detached task to catch it.
Task<void> runOffer(std::shared_ptr<HostedOffers> offers, QString token, QStringList paths,
                    std::function<bool()> stopped, std::shared_ptr<Outcome> out) {
    try {
        const HostedOffers::Progress report = [out](qint64 bytes, qint64 total) { out->progress.append({bytes, total}); };
        out->saved = co_await HostedOffers::offer(offers, token, paths, stopped, report);
    } catch (const std::exception& e) {
        out->failure = messageOf(e);
    }
    out->ended = true;
}

class HostedOffersTest : public PeerServerTest {
protected:
    void SetUp() override {
        PeerServerTest::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so without this check
        // the set-up would go on with a half-made fixture.
        if (HasFatalFailure())
            return;
        // The size is 3,145,745 bytes, 17 past a whole number of MiB. With the 5 bytes of
        // notes.txt an offer of both comes to 3,145,750, the total the progress test expects.
        ASSERT_TRUE(writeFile(m_root + QStringLiteral("/Docs/report.bin"), pattern(3 * 1024 * 1024 + 17)));
        ASSERT_TRUE(writeFile(m_root + QStringLiteral("/Docs/notes.txt"), "notes"));
        ASSERT_TRUE(writeFile(m_root + QStringLiteral("/Docs/kept.txt"), "not offered"));
        ASSERT_TRUE(writeFile(m_root + QStringLiteral("/Docs/.hidden"), "hidden"));
        ASSERT_TRUE(writeFile(m_root + QStringLiteral("/Shared/open.txt"), "open"));
        m_clock = QDateTime::currentDateTimeUtc();
        SecurePeerOptions options = loopbackOptions();
        // The service reads its time from m_clock, which moves only when a test moves it, so
        // minutes of silence pass in one assignment. It has to be set before makeServer takes the
        // options.
        options.now = [this] { return m_clock; };
        makeServer(options, true);
        m_events = ViewerEventsFeature::joining(*m_service);
        HostedOfferOptions waits;
        // This wait runs on real time: the unanswered offer ends although m_clock stands still. A
        // test that answers has to find the event and reply within these 1.5 seconds.
        waits.answerWait = std::chrono::milliseconds(1'500);
        waits.stopCheck = std::chrono::milliseconds(20);
        waits.watch = std::chrono::milliseconds(20);
        // The order matters: the offers are built over m_events, and the file feature below is
        // given the offers.
        m_offers = HostedOffers::joining(*m_service, m_events, waits);
        RemoteFilesDeps reach;
        // Through this the file route learns of offered files; it is what lets a device read a
        // file outside its own folders while an offer holds it.
        reach.offered = m_offers;
        m_files = RemoteFilesFeature::joining(*m_service, *m_thumbnails, std::move(reach));
        // Offers are answered through the inbox's words: this device announces an inbox.
        InboxFeature::joining(*m_service);
        await(m_service->start());
    }

    // A device joined with read access to the "Shared" folder only: every other file it reads
    // here it reads because it was offered.
    std::shared_ptr<SecurePeerClient> joined() {
        return paired(PeerPermission::read, QStringList{m_root + QStringLiteral("/Shared")});
    }
    // Returns at once with the offer still running. Whatever `stopped` captures by reference must
    // outlive the offer, so a test waits for the end before its locals go.
    std::shared_ptr<Outcome> start(const QString& token, QStringList paths, std::function<bool()> stopped = {}) {
        auto out = std::make_shared<Outcome>();
        startDetached(runOffer(m_offers, token, std::move(paths), std::move(stopped), out), QStringLiteral("test"));
        return out;
    }
    // The offer events the device finds with its next poll.
    QList<QJsonObject> poll(const std::shared_ptr<SecurePeerClient>& client) {
        const QJsonObject answer = await(client->json(QStringLiteral("/viewer-events")));
        QList<QJsonObject> offers;
        for (const QJsonValue& event : answer.value(QStringLiteral("events")).toArray()) {
            // Events of other kinds are dropped here, and the poll has already taken them from the
            // queue, so a later poll will not find them either.
            if (event.toObject().value(QStringLiteral("kind")).toString() == QLatin1String("inbox"))
                offers.append(event.toObject());
        }
        return offers;
    }
    QJsonObject waitForOffer(const std::shared_ptr<SecurePeerClient>& client) {
        // The poll takes the events: the first that finds one keeps it.
        QList<QJsonObject> found;
        runUntil([&] {
            if (found.isEmpty())
                found = poll(client);
            return !found.isEmpty();
        });
        // When no offer came in time this is an empty object rather than an access past the end,
        // so the test fails on an empty id instead of crashing.
        return found.value(0);
    }
    PeerAnswer ask(const QByteArray& target, const QString& token, const QByteArray& method = "GET",
                   const QByteArray& body = {}) {
        return askPeer(m_service->boundPort(), m_service->fingerprint(), {method, target, token, {}, body});
    }
    PeerAnswer ack(const QString& token, const QString& id, const QString& state, std::optional<int> saved = {}) {
        QJsonObject body{{QStringLiteral("requestId"), id}, {QStringLiteral("state"), state}};
        if (saved)
            body.insert(QStringLiteral("saved"), *saved);
        return ask("/inbox-ack", token, "POST", QJsonDocument(body).toJson(QJsonDocument::Compact));
    }
    // The pointer belongs to the service's state, so it is looked up again at each use and not
    // kept across a revoke.
    PeerSession* sessionOf(const std::shared_ptr<SecurePeerClient>& client) {
        return m_service->state()->findSession(client->token());
    }
    QString doc(const char* name) const { return m_root + QStringLiteral("/Docs/") + QLatin1String(name); }
    static bool ended(const std::shared_ptr<Outcome>& out) {
        // Ten seconds leave ample room beyond the 1.5 second answer wait, which the unanswered
        // offer has to sit out in full.
        return runUntil([&] { return out->ended; }, 10'000);
    }

    QDateTime m_clock;
    std::shared_ptr<ViewerEventsFeature> m_events;
    std::unique_ptr<Thumbnails> m_thumbnails = Thumbnails::overHostChannels();
    std::shared_ptr<RemoteFilesFeature> m_files;
    std::shared_ptr<HostedOffers> m_offers;
};

TEST_F(HostedOffersTest, TheJoinedDeviceFetchesExactlyTheOfferedFilesAndReportsWhatItSaved) {
    const auto phone = joined();
    const auto other = joined();
    // Not offered while no offer runs: the files lie outside the device's folder.
    EXPECT_EQ(ask("/file?path=/Docs/notes.txt", phone->token()).error(), "Not shared with this device");

    const auto out = start(phone->token(), {doc("report.bin"), doc("notes.txt"), doc(".hidden"), doc("notes.txt")});
    const QJsonObject event = waitForOffer(phone);
    EXPECT_TRUE(poll(other).isEmpty());
    const QString id = event.value(QStringLiteral("requestId")).toString();
    EXPECT_EQ(id.size(), 64) << out->failure.toStdString();
    const QJsonArray items = event.value(QStringLiteral("items")).toArray();
    ASSERT_EQ(items.size(), 2); // the hidden file is skipped, the repeated one offered once
    EXPECT_EQ(items[0].toObject().value(QStringLiteral("path")).toString(), "/Docs/report.bin");
    EXPECT_EQ(items[0].toObject().value(QStringLiteral("name")).toString(), "report.bin");
    EXPECT_EQ(items[0].toObject().value(QStringLiteral("size")).toInteger(), 3 * 1024 * 1024 + 17);
    EXPECT_EQ(items[1].toObject().value(QStringLiteral("path")).toString(), "/Docs/notes.txt");

    // Another device can neither answer this offer nor read its files.
    EXPECT_EQ(ack(other->token(), id, QStringLiteral("accepted")).error(), "Send request expired");
    EXPECT_EQ(ask("/file?path=/Docs/notes.txt", other->token()).error(), "Not shared with this device");
    // An unknown state is refused without touching the offer: the acceptance that follows still
    // goes through under the same id.
    EXPECT_EQ(ack(phone->token(), id, QStringLiteral("maybe")).status, 400);

    await(acknowledgeInbox(phone, id, QStringLiteral("accepted")));
    // A file of the same folder that was not offered stays out of reach.
    EXPECT_EQ(ask("/file?path=/Docs/kept.txt", phone->token()).error(), "Not shared with this device");
    const QString landed = m_base + QStringLiteral("/landed");
    ASSERT_TRUE(QDir().mkpath(landed));
    for (const char* name : {"report.bin", "notes.txt"}) {
        await(download(phone, QStringLiteral("/Docs/") + QLatin1String(name), landed + QLatin1Char('/') + QLatin1String(name)));
        EXPECT_EQ(readFile(landed + QLatin1Char('/') + QLatin1String(name)), readFile(doc(name))) << name;
    }
    // Fetching every byte does not end the offer. It waits for the device to say "done", because
    // only the device knows how many files it saved.
    EXPECT_FALSE(out->ended);
    await(acknowledgeInbox(phone, id, QStringLiteral("done"), 2));
    ASSERT_TRUE(ended(out));
    EXPECT_EQ(out->saved, 2) << out->failure.toStdString();

    // The clock stood still: one report at the first piece, then none until all bytes went.
    const qint64 total = 3 * 1024 * 1024 + 17 + 5;
    ASSERT_FALSE(out->progress.isEmpty());
    // Both files share one count, 3,145,745 + 5 = 3,145,750, so the last report has the bytes sent
    // equal to the total. The refused reads add nothing to it.
    EXPECT_EQ(out->progress.last(), (std::pair<qint64, qint64>{total, total}));
    EXPECT_LE(out->progress.size(), 2);

    // The offer is over: its files are out of reach again and its id means nothing.
    EXPECT_EQ(m_offers->count(), 0);
    // The session's handedFiles must be empty of the file as well, or the offer would leave a
    // right to read it behind.
    EXPECT_FALSE(sessionOf(phone)->handedFiles.contains(doc("notes.txt")));
    EXPECT_EQ(ask("/file?path=/Docs/notes.txt", phone->token()).error(), "Not shared with this device");
    EXPECT_EQ(ack(phone->token(), id, QStringLiteral("done")).error(), "Send request expired");
    EXPECT_EQ(ask("/file?path=/Shared/open.txt", phone->token()).status, 200);
}

TEST_F(HostedOffersTest, EachAnswerOfTheDeviceEndsTheOfferItsOwnWay) {
    const auto phone = joined();
    struct Case {
        const char* name;
        QString state;
        std::optional<int> saved;
        std::optional<int> expectSaved;
        QString failure;
    };
    // The count sent and the count expected differ on purpose: -3 and no count both become 0, and
    // 1 stays 1. Declined and failed leave the count empty and give a failure text instead.
    const QList<Case> cases = {
        {"declined", QStringLiteral("declined"), {}, {}, QStringLiteral("The other device declined the files")},
        {"failed", QStringLiteral("failed"), {}, {}, QStringLiteral("The other device could not save them")},
        {"done with a negative count", QStringLiteral("done"), -3, 0, {}},
        {"done without a count", QStringLiteral("done"), {}, 0, {}},
        {"done at once", QStringLiteral("done"), 1, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = start(phone->token(), {doc("notes.txt")});
        const QString id = waitForOffer(phone).value(QStringLiteral("requestId")).toString();
        // No "accepted" comes before these answers, so each of them ends an offer straight from
        // its waiting state.
        EXPECT_EQ(ack(phone->token(), id, c.state, c.saved).status, 200);
        ASSERT_TRUE(ended(out));
        EXPECT_EQ(out->saved, c.expectSaved);
        EXPECT_EQ(out->failure, c.failure);
        EXPECT_EQ(m_offers->count(), 0);
        EXPECT_TRUE(sessionOf(phone)->handedFiles.isEmpty());
    }

    // Nobody answers: the offer ends and its event is taken back.
    const auto unanswered = start(phone->token(), {doc("notes.txt")});
    // Waits until the event is really queued. Without this, the empty queue checked at the end
    // could also mean that the event was never sent.
    ASSERT_TRUE(runUntil([&] { return !m_events->waiting(phone->token()).isEmpty(); }));
    ASSERT_TRUE(ended(unanswered));
    EXPECT_EQ(unanswered->failure, "The other device did not answer");
    EXPECT_TRUE(m_events->waiting(phone->token()).isEmpty());
}

TEST_F(HostedOffersTest, AnAcceptedOfferEndsWhenTheDeviceFallsSilentOrGoes) {
    const auto phone = joined();
    const auto silent = start(phone->token(), {doc("notes.txt")});
    const QString id = waitForOffer(phone).value(QStringLiteral("requestId")).toString();
    await(acknowledgeInbox(phone, id, QStringLiteral("accepted")));
    drainEvents();
    EXPECT_FALSE(silent->ended);
    // Two minutes and one second of silence in one step; the watch runs every 20 milliseconds of
    // real time and soon sees it.
    m_clock = m_clock.addSecs(121);
    ASSERT_TRUE(ended(silent));
    EXPECT_EQ(silent->failure, "The other device stopped receiving");

    // The same session is used again, so silence ended only the offer and not the device's access.
    // This time the session itself goes while the offer is accepted.
    const auto revoked = start(phone->token(), {doc("notes.txt")});
    const QString second = waitForOffer(phone).value(QStringLiteral("requestId")).toString();
    await(acknowledgeInbox(phone, second, QStringLiteral("accepted")));
    m_service->state()->revoke(phone->token());
    ASSERT_TRUE(ended(revoked));
    EXPECT_EQ(revoked->failure, "Device disconnected");
}

TEST_F(HostedOffersTest, AStoppedOfferRefusesItsFilesForAWhileUnlessALaterOfferHoldsThem) {
    const auto phone = joined();
    bool stop = false;
    const auto stopped = start(phone->token(), {doc("notes.txt")}, [&stop] { return stop; });
    const QString id = waitForOffer(phone).value(QStringLiteral("requestId")).toString();
    await(acknowledgeInbox(phone, id, QStringLiteral("accepted")));
    stop = true;
    ASSERT_TRUE(ended(stopped));
    EXPECT_EQ(stopped->failure, "Sending stopped");
    // Unlike a finished offer, which drops to a count of 0, a stopped one is kept, so that a
    // device still fetching is told "Sending stopped" rather than that the file is not shared.
    EXPECT_EQ(m_offers->count(), 1);
    const PeerAnswer refused = ask("/file?path=/Docs/notes.txt", phone->token());
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.error(), "Sending stopped");
    // A look at a piece of it is no transfer read: it skips the offer, and the file is out of scope.
    EXPECT_EQ(ask("/file?path=/Docs/notes.txt&preview=1", phone->token()).error(), "Not shared with this device");

    // A later offer of the same file that is accepted serves it.
    const auto later = start(phone->token(), {doc("notes.txt")});
    const QString next = waitForOffer(phone).value(QStringLiteral("requestId")).toString();
    await(acknowledgeInbox(phone, next, QStringLiteral("accepted")));
    // Two offers now hold this file, one stopped and one accepted, and the accepted one decides.
    // Once it is done, only the stopped one is left in the count.
    const PeerAnswer served = ask("/file?path=/Docs/notes.txt", phone->token());
    EXPECT_EQ(served.status, 200);
    EXPECT_TRUE(served.raw.endsWith("notes"));
    await(acknowledgeInbox(phone, next, QStringLiteral("done"), 1));
    ASSERT_TRUE(ended(later));
    EXPECT_EQ(later->saved, 1);

    // The stopped offer is forgotten after three minutes.
    EXPECT_EQ(m_offers->count(), 1);
    // One second past the 180 for which a stopped offer is kept: the refusal turns back into the
    // ordinary one for a file outside the device's folder.
    m_clock = m_clock.addSecs(181);
    EXPECT_EQ(ask("/file?path=/Docs/notes.txt", phone->token()).error(), "Not shared with this device");
    EXPECT_EQ(m_offers->count(), 0);
}

TEST_F(HostedOffersTest, OffersThatCannotBeMadeFailBeforeAnythingIsQueued) {
    const auto phone = joined();
    // One path over the limit of 500. All are the same file, which would be offered only once, so
    // the limit must count the paths as given, before repeats are dropped.
    QStringList many;
    for (int i = 0; i < 501; ++i)
        many.append(doc("notes.txt"));
    struct Case {
        const char* name;
        QString token;
        QStringList paths;
        QString failure;
    };
    const QList<Case> cases = {
        {"a folder", phone->token(), {m_root + QStringLiteral("/Docs")}, "Only files can be sent"},
        {"only hidden files", phone->token(), {doc(".hidden")}, "Nothing to send"},
        {"too many files", phone->token(), many, "Send up to 500 files at a time"},
        {"a file outside the root", phone->token(), {m_base + QStringLiteral("/settings.json")}, ""},
        {"an unknown device", QStringLiteral("nobody"), {doc("notes.txt")}, "Device disconnected or access expired"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString failure = failureOf(HostedOffers::offer(m_offers, c.token, c.paths));
        // An empty expected text means that any failure will do, as for the file outside the root,
        // whose wording is not fixed here.
        if (c.failure.isEmpty())
            EXPECT_FALSE(failure.isEmpty());
        else
            EXPECT_EQ(failure, c.failure);
        // A refused offer must leave no trace: neither an event the device could still find nor a
        // file it could read.
        EXPECT_TRUE(m_events->waiting(phone->token()).isEmpty());
        EXPECT_TRUE(sessionOf(phone)->handedFiles.isEmpty());
    }

    // Fills the queue with events of another kind, so the next offer finds no room and has to fail
    // rather than push one out.
    for (int i = 0; i < HostedOffers::kEventsWaitingLimit; ++i)
        ASSERT_TRUE(m_events->queue(phone->token(), QJsonObject{{QStringLiteral("kind"), QStringLiteral("open")}}));
    EXPECT_EQ(failureOf(HostedOffers::offer(m_offers, phone->token(), {doc("notes.txt")})), "Wait for the receiving device");
    // This poll also empties the queue, so the offers below fail for their own reasons and not
    // because it is still full.
    EXPECT_TRUE(poll(phone).isEmpty()); // the four waiting events are not offers

    sessionOf(phone)->features.remove(QStringLiteral("inbox"));
    EXPECT_EQ(failureOf(HostedOffers::offer(m_offers, phone->token(), {doc("notes.txt")})),
              "Update Parvolan on the other device to send it files");
    // Put back so that the last offer can fail only because of the clock: 901 seconds, one past a
    // quarter of an hour, and the session is refused in the same words as an unknown token.
    sessionOf(phone)->features.insert(QStringLiteral("inbox"));
    m_clock = m_clock.addSecs(901);
    EXPECT_EQ(failureOf(HostedOffers::offer(m_offers, phone->token(), {doc("notes.txt")})),
              "Device disconnected or access expired");
}

} // namespace
