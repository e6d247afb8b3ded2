/*
 * Drives the pairing sheet's model and the invite route with scripted attempts instead of real
 * links. FakePairingHub supplies the hooks: the model calls one to start an attempt, the test
 * completes that attempt's code and result by hand, then reads the stage, texts, cancels and
 * grants. Tests move time through the hub's clock. The last two tests put VelkInvitePairing
 * between a dispatcher and a sheet: handle raises asked with a token, begin starts the pairing in
 * the sheet, and settle ends the dispatcher's task.
 */
#include "app/presentation/pairing/velk_invite_pairing.h"
#include "app/presentation/pairing/velk_pairing_model.h"
#include "tests/app/presentation/pairing/connect_test_clock.h"
#include "tests/app/presentation/pairing/task_outcome.h"
#include "tests/support/invite_values.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace parvolan;

namespace {

using test::kFp;

// The target the nearby tests pair with, in the map form beginNearby takes. Its id and fingerprint
// equal what connected() reports by default, so a success names the very device that was asked
// for.
QVariantMap desk() {
    return {{"name", QStringLiteral("Desk")}, {"address", QStringLiteral("192.168.1.30")}, {"fingerprint", kFp},
            {"port", 45678}, {"id", QStringLiteral("d1")}};
}

// The links' side of pairings: every attempt the model starts, with its code and result the test
// completes, and what was cancelled and granted.
struct FakePairingHub {
    test::ConnectTestClock clock;
    QList<DevicePairing> nearby;
    // Entry n here belongs to invites[n], since both are appended in the same call.
    QList<QString> links;
    QList<DevicePairing> invites;
    // Shared by nearby and link attempts, so an expected 1 also rules out a second cancel.
    int cancels = 0;
    QList<std::pair<QString, QSet<QString>>> grants;
    // The hooks read these flags at each call, so a test may change them after the model exists.
    bool blocked = false;
    bool reduceMotion = false;
    bool ownCode = false;

    // The hooks capture this, so the hub has to outlive the model. Tests declare the hub first,
    // and locals are destroyed in reverse order.
    std::unique_ptr<VelkPairingModel> model() {
        VelkPairingHooks hooks;
        hooks.connectNearby = [this](NearbyTarget) {
            DevicePairing pairing;
            pairing.cancel = [this] { ++cancels; };
            // The list keeps one copy and the model gets another. Completing the list's copy still
            // reaches the model, because copies of a pairing share their code and result.
            nearby.append(pairing);
            return pairing;
        };
        hooks.connect = [this](QString link) {
            links.append(link);
            DevicePairing pairing;
            pairing.cancel = [this] { ++cancels; };
            invites.append(pairing);
            return pairing;
        };
        hooks.isOwnCode = [this](const QString&) { return ownCode; };
        // The arguments come by value so that the coroutine frame owns them; a reference parameter
        // could dangle once the caller has gone on.
        hooks.grant = [this](QString id, QSet<QString> uses) -> Task<void> {
            grants.append({id, uses});
            co_return;
        };
        hooks.networkBlocked = [this] { return blocked; };
        hooks.reduceMotion = [this] { return reduceMotion; };
        return std::make_unique<VelkPairingModel>(hooks, clock.make());
    }
};

// A success carries no error. Passing nullopt gives a device that connected without reporting an
// id.
PairingOutcome connected(std::optional<QString> deviceId = QStringLiteral("d1")) {
    return {std::nullopt, kFp, std::move(deviceId)};
}

PairingOutcome failed(LinkError error) {
    return {std::move(error), {}, std::nullopt};
}

// The whole good path: waiting without a code, the code shown, success with a grant, then the
// timed close.
TEST(VelkPairingModelTest, ShowsTheCodeThenConnectsAndCloses) {
    FakePairingHub hub;
    auto model = hub.model();
    QSignalSpy finished(model.get(), &VelkPairingModel::finished);
    model->beginNearby(desk());
    ASSERT_EQ(hub.nearby.size(), 1);
    EXPECT_EQ(model->stage(), VelkPairingModel::Stage::waiting);
    EXPECT_EQ(model->name(), QStringLiteral("Desk"));
    EXPECT_EQ(model->code(), QString());

    // The outer spaces are trimmed while the space between the two groups stays.
    hub.nearby[0].code.complete(QStringLiteral(" 123 456 "));
    EXPECT_EQ(model->code(), QStringLiteral("123 456"));

    // The uses are chosen before the result arrives, because the grant goes out on success with
    // the uses held at that moment.
    model->setUses({QStringLiteral("files")});
    hub.nearby[0].result.complete(connected());
    EXPECT_EQ(model->stage(), VelkPairingModel::Stage::connected);
    ASSERT_EQ(hub.grants.size(), 1);
    EXPECT_EQ(hub.grants[0].first, QStringLiteral("d1"));
    EXPECT_EQ(hub.grants[0].second, QSet<QString>{QStringLiteral("files")});

    // One millisecond short of the delay nothing has finished; the last millisecond closes the
    // sheet exactly once.
    hub.clock.advance(VelkPairingModel::kCloseMs - 1);
    EXPECT_EQ(finished.count(), 0);
    hub.clock.advance(1);
    EXPECT_EQ(finished.count(), 1);
}

// Two kinds of missing data: a blank code leaves the shown code empty, and a success without a
// device id has nobody to grant uses to, yet the sheet still closes.
TEST(VelkPairingModelTest, EmptyCodeKeepsWaitingAndAnIdlessDeviceGetsNoUses) {
    FakePairingHub hub;
    hub.reduceMotion = true;
    auto model = hub.model();
    QSignalSpy finished(model.get(), &VelkPairingModel::finished);
    model->beginNearby(desk());
    hub.nearby[0].code.complete(QStringLiteral("  "));
    EXPECT_EQ(model->code(), QString());
    hub.nearby[0].result.complete(connected(std::nullopt));
    EXPECT_TRUE(hub.grants.isEmpty());
    // Reduced motion selects its own closing delay, so the clock moves by kCloseReducedMs here and
    // not by kCloseMs.
    hub.clock.advance(VelkPairingModel::kCloseReducedMs);
    EXPECT_EQ(finished.count(), 1);
}

// Each failure kind maps to one sentence. A said failure passes the other side's words through
// unchanged, and an unknown one falls back to a general sentence with the device name.
TEST(VelkPairingModelTest, FailuresNameTheReason) {
    struct Case {
        const char* what;
        LinkError error;
        QString text;
    };
    // U+2068 and U+2069 isolate the name's text direction, so a right-to-left name cannot reorder
    // the sentence around it. This local hides the function desk(), which is why the loop calls
    // ::desk().
    const QString desk = QChar(0x2068) + QStringLiteral("Desk") + QChar(0x2069);
    const std::vector<Case> cases{
        {"refused", {LinkFailure::refused}, desk + QStringLiteral(" did not allow the connection.")},
        {"hidden", {LinkFailure::hidden}, desk + QStringLiteral(" is hidden from nearby devices right now.")},
        {"timed out on the other side", {LinkFailure::expired}, QStringLiteral("That request expired. Try again.")},
        {"too many", {LinkFailure::tooManyTries}, QStringLiteral("Too many tries. Wait a moment, then try again.")},
        {"no answer in time", {LinkFailure::unreachable},
         QStringLiteral("Can't reach the other device. Keep both on the same Wi-Fi and try again.")},
        {"the same id", {LinkFailure::sameId},
         QStringLiteral("Both devices have the same Parvolan id. One was set up from the other's backup.")},
        {"another sentence of the other side", {LinkFailure::said, QStringLiteral("Storage is full")},
         QStringLiteral("Storage is full")},
        {"no sentence at all", {LinkFailure::unknown},
         QStringLiteral("Couldn't connect to ") + desk + QStringLiteral(". Try again.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new hub for each case keeps nearby[0] the attempt of that case.
        FakePairingHub hub;
        auto model = hub.model();
        model->beginNearby(::desk());
        hub.nearby[0].result.complete(failed(c.error));
        EXPECT_EQ(model->stage(), VelkPairingModel::Stage::failed);
        EXPECT_EQ(model->errorText(), c.text);
        EXPECT_TRUE(model->canRetry());
        EXPECT_FALSE(model->networkBlocked());
    }
}

TEST(VelkPairingModelTest, RetryStartsOneAttemptAndIgnoresTheOldOne) {
    FakePairingHub hub;
    auto model = hub.model();
    model->beginNearby(desk());
    hub.nearby[0].result.complete(failed({}));
    model->retry();
    // The second call finds an attempt already waiting and starts nothing, so the count is the
    // first attempt plus one retry, 2.
    model->retry();
    ASSERT_EQ(hub.nearby.size(), 2);
    EXPECT_EQ(model->stage(), VelkPairingModel::Stage::waiting);

    // Cancelled while waiting: the hub is told, and a late success connects nothing here.
    model->cancel();
    // Only the retry was cancelled; the first attempt had already ended with its failure.
    EXPECT_EQ(hub.cancels, 1);
    hub.nearby[1].code.complete(QStringLiteral("111 222"));
    hub.nearby[1].result.complete(connected());
    EXPECT_EQ(model->code(), QString());
    EXPECT_NE(model->stage(), VelkPairingModel::Stage::connected);
    EXPECT_TRUE(hub.grants.isEmpty());
}

// Destroying the model in mid-pairing must cancel the attempt, as nobody is left to receive its
// result.
TEST(VelkPairingModelTest, ClosingTheSheetCancelsThePairing) {
    FakePairingHub hub;
    auto model = hub.model();
    model->beginNearby(desk());
    model.reset();
    EXPECT_EQ(hub.cancels, 1);
    // The hub's copy can still complete after the model is gone; that late success must grant
    // nothing.
    hub.nearby[0].result.complete(connected());
    EXPECT_TRUE(hub.grants.isEmpty());
}

// A failure caused by a blocked network is retried by networkChanged, without a call to retry, but
// not before the hook says the block is gone.
TEST(VelkPairingModelTest, ABlockedNetworkResumesByItselfOnceAllowed) {
    FakePairingHub hub;
    auto model = hub.model();
    model->beginNearby(desk());
    hub.blocked = true;
    hub.nearby[0].result.complete(failed({LinkFailure::networkBlocked}));
    EXPECT_TRUE(model->networkBlocked());
    // A change while the block still holds starts nothing, so the count stays at 1.
    model->networkChanged();
    EXPECT_EQ(hub.nearby.size(), 1);
    hub.blocked = false;
    model->networkChanged();
    EXPECT_EQ(hub.nearby.size(), 2);
    EXPECT_EQ(model->stage(), VelkPairingModel::Stage::waiting);
}

TEST(VelkPairingModelTest, InvitesPairByLinkButNeverWithThisComputersOwnCode) {
    // This invite carries no device name, so the model builds one from the address.
    const PeerInviteCode invite{QStringLiteral("192.168.1.20"), 45678, kFp, QStringLiteral("cd").repeated(32),
                                std::nullopt, true};
    {
        FakePairingHub hub;
        auto model = hub.model();
        model->beginInvite(invite);
        ASSERT_EQ(hub.links, QList<QString>{invite.link()});
        EXPECT_EQ(model->name(), QStringLiteral("Device at 192.168.1.20"));
        EXPECT_EQ(model->toneKey(), kFp);
        model->cancel();
        EXPECT_EQ(hub.cancels, 1);
    }
    // With this computer's own code the model fails before it calls the connect hook. Retry is
    // refused too, since the same code would fail again.
    FakePairingHub hub;
    hub.ownCode = true;
    auto model = hub.model();
    model->beginInvite(invite);
    EXPECT_TRUE(hub.links.isEmpty());
    EXPECT_EQ(model->stage(), VelkPairingModel::Stage::failed);
    EXPECT_EQ(model->errorText(), OwnDeviceCode::kMessage);
    EXPECT_FALSE(model->canRetry());
    model->retry();
    EXPECT_TRUE(hub.links.isEmpty());
}

// A pasted or scanned invitation pairs in the sheet the window opens for it; the dispatcher's
// pairing waits for that sheet and ends as it closed.
TEST(VelkInvitePairingTest, AnInvitationPairsInTheSheetAndEndsAsTheSheetClosed) {
    const PeerInviteCode invite{QStringLiteral("192.168.1.20"), 45678, kFp, QStringLiteral("cd").repeated(32),
                                QStringLiteral("Desk"), true};
    VelkConnectDispatcher dispatcher;
    VelkInvitePairing route(&dispatcher);
    QList<int> asked;
    // Connected before handle runs, because the token is expected as soon as handle has been
    // followed, with no event loop in between.
    QObject::connect(&route, &VelkInvitePairing::asked, [&](int token) { asked << token; });
    FakePairingHub hub;
    auto sheetModel = hub.model();

    const auto connected = test::follow(dispatcher.handle(nullptr, VelkConnectCode(PeerInviteCode(invite)),
                                                          VelkConnectSource::paste));
    ASSERT_EQ(asked.size(), 1);
    // A token that was not asked for is refused and starts no pairing; the single link checked
    // below confirms it.
    EXPECT_FALSE(route.begin(asked[0] + 1, sheetModel.get()));
    ASSERT_TRUE(route.begin(asked[0], sheetModel.get()));
    EXPECT_EQ(hub.links, QList<QString>{invite.link()});
    EXPECT_EQ(sheetModel->name(), QStringLiteral("Desk"));
    // begin only starts the attempt. The dispatcher's task stays open until settle reports how the
    // sheet closed.
    EXPECT_FALSE(connected->done);
    route.settle(asked[0], true);
    ASSERT_TRUE(connected->done);
    // The sheet already said it connected: no toast repeats it.
    EXPECT_EQ(connected->value, VelkConnectOutcome::done());
    // Settled once: the token is spent.
    EXPECT_FALSE(route.begin(asked[0], sheetModel.get()));

    // A second invitation gets a request of its own. Settling it with false, without any begin, is
    // a sheet dismissed before it paired, and it ends as cancelled.
    const auto dismissed = test::follow(dispatcher.handle(nullptr, VelkConnectCode(PeerInviteCode(invite)),
                                                          VelkConnectSource::scan));
    ASSERT_EQ(asked.size(), 2);
    route.settle(asked[1], false);
    ASSERT_TRUE(dismissed->done);
    EXPECT_EQ(dismissed->value, VelkConnectOutcome::cancelled());
}

// While a route exists, invitations go to its sheet; once it is destroyed, the dispatcher uses its
// own connect hook again.
TEST(VelkInvitePairingTest, AWindowClosingEndsItsWaitingPairingsAndGivesPairingBackToTheHub) {
    const PeerInviteCode invite{QStringLiteral("192.168.1.20"), 45678, kFp, QStringLiteral("cd").repeated(32),
                                std::nullopt, true};
    QList<QString> hubLinks;
    VelkConnectHooks hooks;
    hooks.connect = [&hubLinks](QString link) -> Task<QString> {
        hubLinks << link;
        co_return QStringLiteral("d1");
    };
    VelkConnectDispatcher dispatcher(hooks);
    auto route = std::make_unique<VelkInvitePairing>(&dispatcher);
    const auto waiting =
        test::follow(dispatcher.handle(nullptr, VelkConnectCode(PeerInviteCode(invite)), VelkConnectSource::paste));
    // Destroying the route must finish the open task, or its caller would wait forever. It ends as
    // cancelled and does not fall through to the hook, so hubLinks stays empty.
    route.reset();
    ASSERT_TRUE(waiting->done);
    EXPECT_EQ(waiting->value, VelkConnectOutcome::cancelled());
    EXPECT_TRUE(hubLinks.isEmpty());

    // The same invitation with no route left is paired by the hook, which receives the invite's
    // link.
    const auto byHub =
        test::follow(dispatcher.handle(nullptr, VelkConnectCode(PeerInviteCode(invite)), VelkConnectSource::paste));
    ASSERT_TRUE(byHub->done);
    EXPECT_EQ(hubLinks, QList<QString>{invite.link()});
}

} // namespace
