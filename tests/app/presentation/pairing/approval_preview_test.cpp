// A file of one device shown in another device's viewer through the window's own parts: the
// receiving device's owner answers on the approval desk and the file opens in the received
// previews' viewer, both reached through its device links as the composition root joins them.

#include "app/presentation/pairing/approval_words.h"
#include "app/presentation/pairing/velk_approval_desk.h"
#include "app/presentation/pairing/velk_received_previews.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/features/previews/preview_feature.h"
#include "tests/app/presentation/pairing/manual_approval_clock.h"
#include "tests/support/hub_test_support.h"
#include "tests/support/test_env.h"
#include "tests/support/test_files.h"
#include "tests/support/two_hubs.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::test;
using namespace std::chrono_literals;

namespace {

// Sends a PDF from one device to another and checks what the receiving owner's answer does to it.
// The fixture joins devices `a` and `b`; send() then starts sendPreview in the background, and the
// desk's presenter logs the question in `asked` and waits on `answer`, which the test completes by
// hand. After a yes the file turns up in `viewer`, where the test plays the window's part by
// calling opened() and closed(). track() leaves the result in a shared Sent: `done` with an empty
// `failure` means the file was shown.
struct Sent {
    bool done = false;
    QString failure;
};

// Both parameters are held by value, so the coroutine keeps the task and the record alive even
// when the test body has returned before the send ends.
Task<void> track(Task<void> sending, std::shared_ptr<Sent> out) {
    try {
        co_await std::move(sending);
    } catch (const std::exception& e) {
        out->failure = messageOf(e);
    }
    out->done = true;
}

class ApprovalPreviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        const quint16 pa = freeUdpPort();
        const quint16 pb = freeUdpPort();
        a = std::make_unique<Device>(dir.path() + QStringLiteral("/A"), QStringLiteral("A"), pa, pb, nullptr);
        b = std::make_unique<Device>(dir.path() + QStringLiteral("/B"), QStringLiteral("B"), pb, pa, nullptr);
        VelkApprovalDesk::Setup setup;
        setup.clock = clock;
        setup.links = b->links.get();
        setup.presenter = [this](ApprovalQuestion question) { return show(this, std::move(question)); };
        desk = std::make_unique<VelkApprovalDesk>(std::move(setup));
        viewer = std::make_unique<VelkReceivedPreviews>(b->links.get());
        client = joinByCode(*a, *b);
        ASSERT_TRUE(client);
        pdf = a->folder + QStringLiteral("/files/report.pdf");
        ASSERT_TRUE(writeFile(pdf, pattern(200 * 1024 + 3)));
    }
    // Desk and viewer were handed a plain pointer to b->links, so they go before the devices do.
    void TearDown() override {
        viewer.reset();
        desk.reset();
        a.reset();
        b.reset();
        drainEvents();
    }

    // The completer is copied into a local before the wait, so a test can put a fresh one in
    // `answer` without touching the question already waiting. Copies share one state, which is how
    // completing the member resumes this coroutine.
    static Task<QVariant> show(ApprovalPreviewTest* test, ApprovalQuestion question) {
        test->asked.append(question);
        const toolkit::Completer<QVariant> answer = test->answer;
        QVariant value = co_await answer;
        co_return value;
    }
    std::shared_ptr<Sent> send() {
        auto sent = std::make_shared<Sent>();
        startDetached(track(sendPreview(client, pdf), sent), QStringLiteral("test"));
        return sent;
    }
    // Hidden entries and folders count too, so a partly received file under a dot name would show.
    // A folder that does not exist also lists as empty.
    QStringList leftInPreviews() const {
        return QDir(b->folder + QStringLiteral("/secure-peer/previews"))
            .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden);
    }

    std::shared_ptr<ManualApprovalClock> clock = std::make_shared<ManualApprovalClock>(QDateTime::currentDateTime());
    QTemporaryDir dir;
    std::unique_ptr<Device> a;
    std::unique_ptr<Device> b;
    std::unique_ptr<VelkApprovalDesk> desk;
    std::unique_ptr<VelkReceivedPreviews> viewer;
    std::shared_ptr<SecurePeerClient> client;
    QString pdf;
    QList<ApprovalQuestion> asked;
    toolkit::Completer<QVariant> answer;
};

} // namespace

TEST_F(ApprovalPreviewTest, TheOwnersYesOpensTheFileInTheViewerAndClosingItRemovesTheCopy) {
    const std::shared_ptr<Sent> sent = send();
    ASSERT_TRUE(runUntil([&] { return !asked.isEmpty(); }));
    EXPECT_EQ(asked.first().kind, QStringLiteral("preview"));
    EXPECT_EQ(asked.first().content, ApprovalWords::preview(QStringLiteral("A"), QStringLiteral("report.pdf")));
    answer.complete(QVariant(true));

    ASSERT_TRUE(runUntil([&] { return !viewer->path().isEmpty(); }));
    const QString shown = viewer->path();
    EXPECT_EQ(readFile(shown), readFile(pdf));
    EXPECT_EQ(QFileInfo(shown).fileName(), QStringLiteral("report.pdf"));
    // The sender hears back once the viewer is up, not before.
    drainEvents();
    EXPECT_FALSE(sent->done);
    viewer->opened();
    ASSERT_TRUE(runUntil([&] { return sent->done; }));
    EXPECT_EQ(sent->failure, QString());

    // path() is empty as soon as closed() returns, while the removal of the copy is waited for
    // because it may finish later.
    viewer->closed();
    EXPECT_TRUE(viewer->path().isEmpty());
    ASSERT_TRUE(runUntil([&] { return leftInPreviews().isEmpty(); })) << leftInPreviews().join(' ').toStdString();
}

// A no, a question sent away and a window with no viewer all leave nothing behind and tell the
// sender the file was not shown.
TEST_F(ApprovalPreviewTest, WithoutTheOwnersYesOrAViewerNothingIsShownOrKept) {
    // An invalid QVariant is a question sent away without an answer; it must reach the sender as
    // the same failure as a plain false.
    struct Case {
        const char* what;
        QVariant answer;
        bool viewer;
        QString failure;
    };
    const QList<Case> cases = {
        {"declined", QVariant(false), true, PreviewFeature::kDeclined},
        {"sent away", QVariant(), true, PreviewFeature::kDeclined},
        {"no viewer", QVariant(true), false, PreviewFeature::kNotInFront},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this the wait for a question below would pass at once on the one from the case
        // before.
        asked.clear();
        // The old completer already holds the last case's answer and would settle the new question
        // with it.
        answer = {};
        // The viewer is not built again, so the case without one has to stay last in the list.
        if (!c.viewer)
            viewer.reset();
        const std::shared_ptr<Sent> sent = send();
        ASSERT_TRUE(runUntil([&] { return !asked.isEmpty(); }));
        answer.complete(c.answer);
        ASSERT_TRUE(runUntil([&] { return sent->done; }));
        EXPECT_EQ(sent->failure, c.failure);
        EXPECT_TRUE(!viewer || viewer->path().isEmpty());
        EXPECT_TRUE(runUntil([&] { return leftInPreviews().isEmpty(); }));
    }
}
