// Browsers asking for the web file server reach the owner through the approval desk: once
// each, whether they asked before the interface started or while it ran, and their sheet
// closes when the ask ends elsewhere.

#include "app/presentation/pairing/velk_approval_desk.h"
#include "tests/app/presentation/pairing/manual_approval_clock.h"
#include "tests/app/services/file_server/web_server_fixture.h"

namespace parvolan::test {
namespace {

class ApprovalBrowserTest : public WebServerTest {
protected:
    // The gate saves an allowed browser in the background: that ends before the store goes.
    void TearDown() override {
        for (int round = 0; round < 3; ++round) {
            drainEvents();
            await(store->flush());
        }
        WebServerTest::TearDown();
    }

    struct Shown {
        ApprovalQuestion question;
        toolkit::Completer<QVariant> answer;
    };
    std::vector<std::shared_ptr<Shown>> shown;

    static Task<QVariant> show(ApprovalBrowserTest* test, ApprovalQuestion question) {
        auto one = std::make_shared<Shown>(Shown{std::move(question), {}});
        test->shown.push_back(one);
        const toolkit::Completer<QVariant> answer = one->answer;
        QVariant value = co_await answer;
        co_return value;
    }
    std::unique_ptr<VelkApprovalDesk> makeDesk() {
        VelkApprovalDesk::Setup setup;
        approvalClock = std::make_shared<ManualApprovalClock>(clock);
        setup.clock = approvalClock;
        setup.access = &service->access();
        setup.presenter = [this](ApprovalQuestion question) { return show(this, std::move(question)); };
        return std::make_unique<VelkApprovalDesk>(std::move(setup));
    }
    std::shared_ptr<ManualApprovalClock> approvalClock;
};

TEST_F(ApprovalBrowserTest, AnAskPendingBeforeTheStartIsAskedOnceAndAnsweredThroughTheGate) {
    nextDecision.reset();
    page("/");
    drainEvents();
    const std::optional<WebAccessAsk> pending = service->access().currentAsk();
    ASSERT_TRUE(pending.has_value());

    const auto desk = makeDesk();
    drainEvents();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->question.kind, QStringLiteral("browser"));
    EXPECT_FALSE(shown[0]->question.dismissible);
    EXPECT_EQ(shown[0]->question.content.value("code").toString(), pending->code);

    // Heard again (the application came back to the front): still one question.
    desk->askBrowser(*pending);
    desk->presenceChanged();
    drainEvents();
    EXPECT_EQ(shown.size(), 1u);

    shown[0]->answer.complete(QStringLiteral("allowEdit"));
    drainEvents();
    EXPECT_FALSE(service->access().currentAsk().has_value());
    ASSERT_EQ(service->access().allowed().size(), 1);
    EXPECT_EQ(service->access().allowed().first().permission, WebPermission::edit);
}

TEST_F(ApprovalBrowserTest, TheSheetClosesWhenTheAskIsSettledElsewhere) {
    nextDecision.reset();
    const auto desk = makeDesk();
    page("/");
    drainEvents();
    ASSERT_EQ(shown.size(), 1u);
    const std::optional<WebAccessAsk> first = service->access().currentAsk();
    ASSERT_TRUE(first.has_value());

    ASSERT_TRUE(service->access().answer(first->id, WebAccessDecision::deny));
    drainEvents();
    EXPECT_TRUE(shown[0]->question.close.isCompleted());
    shown[0]->answer.complete(QVariant()); // the sheet closed without an answer
    drainEvents();
    EXPECT_EQ(shown.size(), 1u);
}

// An ask nobody answers ends at its deadline, before the gate's own sweep has dropped it: the
// desk must not put that expired ask in line again (it used to, endlessly, until the stack ran
// out), and the next browser is still asked.
TEST_F(ApprovalBrowserTest, AnAskLeftUnansweredEndsAtItsDeadlineAndTheNextBrowserIsAsked) {
    nextDecision.reset();
    const auto desk = makeDesk();
    page("/");
    drainEvents();
    ASSERT_EQ(shown.size(), 1u);
    const std::optional<WebAccessAsk> first = service->access().currentAsk();
    ASSERT_TRUE(first.has_value());

    const qint64 life = clock.msecsTo(first->expiresAt);
    clock = clock.addMSecs(life);
    approvalClock->advance(life);
    EXPECT_TRUE(shown[0]->question.close.isCompleted());
    shown[0]->answer.complete(QVariant()); // the screen takes the closed sheet away
    drainEvents();
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_FALSE(service->access().currentAsk().has_value());

    page("/");
    drainEvents();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_NE(shown[1]->question.content.value("code").toString(), QString());
}

} // namespace
} // namespace parvolan::test
