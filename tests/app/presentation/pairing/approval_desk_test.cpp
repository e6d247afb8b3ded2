// The owner's side of the hub's questions: what each answer becomes for the hub, sheets that
// close at their deadline or when their asker gives up, the received toast, and hooks that
// are taken out only while they are still the desk's own.

#include "app/core/store/settings_store.h"
#include "app/main/peer_features.h"
#include "app/presentation/context/desktop_registry.h"
#include "app/presentation/pairing/velk_approval_desk.h"
#include "app/presentation/kit/velk_toasts.h"
#include "app/services/connect/device_uses.h"
#include "app/services/device_alerts/device_alerts.h"
#include "app/services/device_links/device_links.h"
#include "app/services/files/thumbnail_queue.h"
#include "app/services/hub/device_hub.h"
#include "app/services/peer/client/peer_send.h"
#include "app/services/peer/devices/known_devices.h"
#include "tests/app/presentation/pairing/manual_approval_clock.h"
#include "tests/app/presentation/pairing/task_outcome.h"
#include "tests/app/presentation/kit/manual_kit_timer.h"
#include "tests/support/test_env.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

using namespace parvolan;
using namespace parvolan::test;

namespace {

// A screen the test looks at: the questions shown, each answered by hand.
struct FakeScreen {
    // Held by shared_ptr, so a reference to one entry stays valid when the vector grows with later
    // questions.
    struct Shown {
        ApprovalQuestion question;
        toolkit::Completer<QVariant> answer;
    };
    std::vector<std::shared_ptr<Shown>> shown;

    // The returned function keeps a pointer to this screen, so the screen must stay in place and
    // outlive any desk that was given it.
    VelkApprovalDesk::Presenter presenter() {
        return [this](ApprovalQuestion question) { return show(this, std::move(question)); };
    }
    // The question is listed before the first wait, so a test can see it while the answer is still
    // open. The coroutine is a static function with parameters and not a capturing lambda, because
    // parameters are kept in the coroutine's frame while captures would go with the lambda object.
    static Task<QVariant> show(FakeScreen* screen, ApprovalQuestion question) {
        auto one = std::make_shared<Shown>(Shown{std::move(question), {}});
        screen->shown.push_back(one);
        const toolkit::Completer<QVariant> answer = one->answer;
        QVariant value = co_await answer;
        co_return value;
    }
    // Needs at least one question shown; back() on an empty vector is undefined, hence the size
    // checks before it in the tests.
    Shown& last() { return *shown.back(); }
};

class ApprovalDeskTest : public ::testing::Test {
protected:
    // The desk shares this clock, so a deadline passes only when a test advances it, without real
    // waiting. As a fixture member it also outlives the desks, which are locals of the test
    // bodies.
    std::shared_ptr<ManualApprovalClock> clock = std::make_shared<ManualApprovalClock>();
    FakeScreen screen;

    // Without links the desk is asked directly through its ask methods; with them it also hooks
    // itself into the hub's questions. A null screen means the fixture's own.
    std::unique_ptr<VelkApprovalDesk> makeDesk(DeviceLinks* links = nullptr, FakeScreen* on = nullptr,
                                               VelkToasts* toasts = nullptr) {
        VelkApprovalDesk::Setup setup;
        setup.clock = clock;
        setup.links = links;
        setup.toasts = toasts;
        setup.presenter = (on ? on : &screen)->presenter();
        return std::make_unique<VelkApprovalDesk>(std::move(setup));
    }
};

TEST_F(ApprovalDeskTest, TheFilesAnswerBecomesTheHubsDecision) {
    const auto desk = makeDesk();
    const struct {
        QVariant answer;
        FilesAnswer decision;
    } cases[] = {
        {QStringLiteral("accept"), FilesAnswer::accept},
        {QStringLiteral("acceptAlways"), FilesAnswer::acceptAlways},
        {QStringLiteral("decline"), FilesAnswer::decline},
        {QVariant(), FilesAnswer::decline}, // swiped away
    };
    // The same desk serves all the cases in turn, and the screen keeps the earlier questions, so
    // last() is the one just asked.
    for (const auto& c : cases) {
        const auto outcome = follow(desk->askFiles(QStringLiteral("Pixel"), {{QStringLiteral("a.jpg"), 2048}}));
        ASSERT_FALSE(screen.shown.empty());
        EXPECT_EQ(screen.last().question.kind, QStringLiteral("files"));
        EXPECT_TRUE(screen.last().question.dismissible);
        screen.last().answer.complete(c.answer);
        // Checked without running the event loop: completing the sheet's answer resumes the desk's
        // coroutine on the spot.
        ASSERT_TRUE(outcome->done);
        EXPECT_EQ(outcome->value, c.decision) << c.answer.toString().toStdString();
    }
}

TEST_F(ApprovalDeskTest, AnUnansweredFilesQuestionClosesItsSheetAndDeclinesAtTheDeadline) {
    const auto desk = makeDesk();
    const auto outcome = follow(desk->askFiles(QStringLiteral("Pixel"), {{QStringLiteral("a.jpg"), 1}}));
    ASSERT_EQ(screen.shown.size(), 1u);
    // The question lives for 120 seconds. One second before that nothing may have changed, and
    // 119'000 + 1'000 ms lands exactly on the deadline, which already counts as expired.
    clock->advance(119'000);
    EXPECT_FALSE(outcome->done);
    EXPECT_FALSE(screen.last().question.close.isCompleted());
    clock->advance(1'000);
    EXPECT_TRUE(screen.last().question.close.isCompleted());
    // The sheet's own answer is never completed here, so the desk must settle the question itself
    // and not wait for the sheet to report back.
    ASSERT_TRUE(outcome->done);
    EXPECT_EQ(outcome->value, FilesAnswer::decline);
}

TEST_F(ApprovalDeskTest, ARelayedBrowserGetsTheOwnersChoiceAndNoWhenNothingWasChosen) {
    const auto desk = makeDesk();
    const RelayQuestion ask{QStringLiteral("dev-1"), QStringLiteral("Laptop"), QStringLiteral("b1"), QStringLiteral("Firefox")};
    const struct {
        QVariant answer;
        PeerRelayAnswer expected;
    } cases[] = {
        {QStringLiteral("once"), PeerRelayAnswer::once},
        {QStringLiteral("always"), PeerRelayAnswer::always},
        {QStringLiteral("no"), PeerRelayAnswer::no},
        {QVariant(), PeerRelayAnswer::no},
    };
    // The null answer in the last case stands for a sheet that closed without a choice, and it
    // must equal an explicit no.
    for (const auto& c : cases) {
        const auto outcome = follow(desk->askRelay(ask));
        EXPECT_EQ(screen.last().question.kind, QStringLiteral("relay"));
        screen.last().answer.complete(c.answer);
        ASSERT_TRUE(outcome->done);
        EXPECT_EQ(outcome->value, c.expected) << c.answer.toString().toStdString();
    }
}

TEST_F(ApprovalDeskTest, AConnectAnswerBecomesAGrantAndAWithdrawnRequestClosesItsSheet) {
    const auto desk = makeDesk();
    ConnectAsk request;
    request.name = QStringLiteral("Tablet");
    request.deviceId = QStringLiteral("dev-7");
    request.code = QStringLiteral("123 456");
    auto granted = follow(desk->askConnect(request));
    ASSERT_EQ(screen.shown.size(), 1u);
    EXPECT_EQ(screen.last().question.kind, QStringLiteral("connect"));
    // The connect sheet answers with a map, unlike the plain strings of the other sheets: access
    // becomes the permission, and uses becomes a set, so its order does not matter.
    screen.last().answer.complete(QVariantMap{{QStringLiteral("access"), QStringLiteral("edit")},
                                              {QStringLiteral("always"), true},
                                              {QStringLiteral("uses"), QStringList{"sound", "files"}}});
    ASSERT_TRUE(granted->done);
    ASSERT_TRUE(granted->value.has_value());
    EXPECT_EQ(granted->value->permission, PeerPermission::edit);
    EXPECT_TRUE(granted->value->always);
    EXPECT_EQ(granted->value->uses, (QSet<QString>{"sound", "files"}));

    // Without a device id there is nothing to remember: never "always".
    request.deviceId.reset();
    granted = follow(desk->askConnect(request));
    // This map has no access entry, and the grant then falls back to read, the smaller permission,
    // as checked below.
    screen.last().answer.complete(QVariantMap{{QStringLiteral("always"), true}});
    ASSERT_TRUE(granted->value.has_value());
    EXPECT_FALSE(granted->value->always);
    EXPECT_EQ(granted->value->permission, PeerPermission::read);

    // The device gives up while the owner looks at the sheet: the sheet closes by itself.
    granted = follow(desk->askConnect(request));
    // Completed on the test's own request object, so the desk's side must share this completer for
    // the news to arrive. The closing is awaited with runUntil because it need not happen within
    // this call.
    request.abandoned.complete();
    EXPECT_TRUE(runUntil([&] { return screen.last().question.close.isCompleted(); }));
    screen.last().answer.complete(QVariant());
    EXPECT_TRUE(granted->done);
    // An empty optional means no grant at all, which is different from a grant with the lowest
    // permission.
    EXPECT_FALSE(granted->value.has_value());
}

// Adds a real hub with its services, so questions travel through the inbox and hooks and not
// straight to the desk. The order of the members matters: they are built from top to bottom and
// destroyed in reverse, and the later ones hold references or pointers to the earlier ones, such
// as known to settings and sends to peerSends.
class ApprovalDeskHubTest : public ApprovalDeskTest {
protected:
    QTemporaryDir dir;
    SettingsStore settings{dir.filePath(QStringLiteral("settings.json"))};
    KnownDevices known{settings};
    DeviceUses uses{settings};
    std::unique_ptr<Thumbnails> thumbnails = Thumbnails::overHostChannels();
    DeviceHub hub{settings, known, uses, nullptr};
    PairingFlows pairing{hub};
    PeerFeatures features{hub, uses, *thumbnails};
    PeerSends peerSends;
    DeviceSends sends{hub, PeerSendOptions{.sends = &peerSends}};
    DeviceAlerts alerts{hub};
    DeviceLinks links{hub, alerts, pairing, sends, known, nullptr, peerSends, features.questions()};

    // Closes a circle that the member list cannot: links is built with the questions from
    // features, so features can learn about links only once both exist.
    ApprovalDeskHubTest() { features.answerThrough(links); }
};

TEST_F(ApprovalDeskHubTest, HooksAreTakenOutOnlyWhileTheyAreStillTheDesksOwn) {
    const std::shared_ptr<OwnerQuestions>& inbox = features.questions();
    // The deadline is counted from the inbox's own time, because the desk's manual clock need not
    // agree with it.
    const auto offer = [&inbox] {
        return inbox->ask(filesQuestion(QStringLiteral("Pixel"), {{QStringLiteral("a"), 1}}, inbox->now().addSecs(60)));
    };
    auto first = makeDesk(&links);
    EXPECT_TRUE(inbox->shows(OwnerQuestion::kFiles) && inbox->shows(OwnerQuestion::kPreview) &&
                inbox->shows(OwnerQuestion::kRelay) && hub.hooks().askNearby);

    // A second desk (a later window) answers from now on; the first one leaving keeps it.
    FakeScreen later;
    // Built over the same links while the first desk still lives, so it takes over the hooks and
    // becomes the current desk.
    auto second = makeDesk(&links, &later);
    EXPECT_EQ(VelkApprovalDesk::current(), second.get());
    // The first desk no longer owns the hooks when it goes. Clearing them without checking the
    // owner would leave the second desk deaf, which the offer below would reveal.
    first.reset();
    ASSERT_TRUE(inbox->shows(OwnerQuestion::kFiles));
    EXPECT_EQ(VelkApprovalDesk::current(), second.get());
    const auto outcome = follow(offer());
    // The offer must reach the second desk's screen; the fixture's screen belongs to the first.
    ASSERT_EQ(later.shown.size(), 1u);
    later.last().answer.complete(QStringLiteral("accept"));
    ASSERT_TRUE(outcome->done);
    EXPECT_EQ(inboxDecisionOf(outcome->value), InboxDecision::accept);

    // Something else took the relay hook: it stays; the desk's own hooks go with the desk.
    const int other = 0;
    inbox->answerWith(&other, OwnerQuestion::kRelay, [](OwnerQuestion) -> Task<std::optional<QVariant>> {
        co_return QVariant(QStringLiteral("once"));
    });
    second.reset();
    // With no desk left, nobody shows an offer: the inbox declines it at once.
    EXPECT_FALSE(inbox->shows(OwnerQuestion::kFiles));
    // Done without running the event loop and long before its 60 seconds are over, since nobody is
    // registered to show it.
    const auto unanswered = follow(offer());
    EXPECT_TRUE(unanswered->done);
    EXPECT_FALSE(hub.hooks().askNearby);
    // The relay hook belongs to the other owner by now, so the leaving desk must pass over it
    // while removing the rest.
    EXPECT_TRUE(inbox->shows(OwnerQuestion::kRelay));
    EXPECT_EQ(VelkApprovalDesk::current(), nullptr);
}

TEST_F(ApprovalDeskHubTest, LandedFilesAreToasted) {
    // Declared before the desk, which keeps a pointer to it, so that the desk is destroyed first.
    VelkToasts toasts(std::make_unique<ManualKitTimer>());
    toasts.setHasLayer(true);
    const auto desk = makeDesk(&links, nullptr, &toasts);
    // The signal is emitted by hand, with no transfer behind it. The desk is not called by name
    // but has to be alive to turn the report into a toast, and the three paths become the count in
    // its words.
    emit features.inboxReports()->received(QStringLiteral("Pixel"), {QStringLiteral("/r/a"), QStringLiteral("/r/b"), QStringLiteral("/r/c")});
    EXPECT_EQ(toasts.message(), ApprovalWords::received(QStringLiteral("Pixel"), 3));
    EXPECT_EQ(toasts.tone(), VelkToasts::Tone::Success);
}

// A feature that registered a sheet for its own kind of question is shown on the desk in line
// with the others: its sheet gets the question's words and the asking device, and the answer goes
// back as the sheet gave it; a kind without a sheet is not shown, and its default stands.
TEST_F(ApprovalDeskHubTest, AFeaturesOwnKindOfQuestionIsShownOnTheSheetItRegistered) {
    const std::shared_ptr<OwnerQuestions>& desk = features.questions();
    DesktopRegistry window;
    window.addQuestionSheet({QStringLiteral("chime"), QUrl(QStringLiteral("qrc:/bell/BellSheet.qml"))});
    // The registry is put in force before the desk is made, so the desk finds the chime sheet when
    // it registers the kinds it can show. The sheet's file is never loaded, as the fake screen
    // takes the question instead.
    const DesktopRegistryScope scope(window);
    const auto shown = makeDesk(&links);
    EXPECT_TRUE(desk->shows(QStringLiteral("chime")));
    EXPECT_FALSE(desk->shows(QStringLiteral("gong")));

    const auto question = [&desk](const QString& kind) {
        OwnerQuestion asked;
        asked.kind = kind;
        asked.device = QStringLiteral("Pixel");
        // These entries and the device name are merged into one content map, which is why both are
        // looked up there below.
        asked.what = {{QStringLiteral("tune"), QStringLiteral("three notes")}};
        asked.deadline = desk->now().addSecs(30);
        asked.defaultAnswer = QStringLiteral("quiet");
        return desk->ask(std::move(asked));
    };
    const auto rung = follow(question(QStringLiteral("chime")));
    ASSERT_EQ(screen.shown.size(), 1u);
    EXPECT_EQ(screen.last().question.kind, QStringLiteral("chime"));
    EXPECT_EQ(screen.last().question.content.value(QStringLiteral("device")).toString(), QStringLiteral("Pixel"));
    EXPECT_EQ(screen.last().question.content.value(QStringLiteral("tune")).toString(), QStringLiteral("three notes"));
    screen.last().answer.complete(QStringLiteral("ring"));
    // The answer travels back through the inbox, so the test lets events run here instead of
    // expecting it at once.
    ASSERT_TRUE(runUntil([&] { return rung->done; }));
    EXPECT_EQ(rung->value.toString(), QStringLiteral("ring"));

    // Swiped away: the question's default.
    const auto swiped = follow(question(QStringLiteral("chime")));
    ASSERT_EQ(screen.shown.size(), 2u);
    screen.last().answer.complete(QVariant());
    ASSERT_TRUE(runUntil([&] { return swiped->done; }));
    EXPECT_EQ(swiped->value.toString(), QStringLiteral("quiet"));

    // No sheet is registered for gong, so the default comes back immediately and the screen still
    // counts two questions.
    const auto unshown = follow(question(QStringLiteral("gong")));
    EXPECT_TRUE(unshown->done);
    EXPECT_EQ(unshown->value.toString(), QStringLiteral("quiet"));
    EXPECT_EQ(screen.shown.size(), 2u);
}

} // namespace
