// A real offer of files between two hubs in one process, answered by the owner through the
// approval desk installed in the receiving hub; both sides keep one clock.

#include "app/core/store/settings_store.h"
#include "app/presentation/pairing/velk_approval_desk.h"
#include "app/services/connect/device_uses.h"
#include "app/services/hub/device_hub.h"
#include "app/services/peer/client/peer_send.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/devices/known_devices.h"
#include "app/services/peer/server/secure_peer_service.h"
#include "tests/app/presentation/pairing/manual_approval_clock.h"
#include "tests/app/presentation/pairing/task_outcome.h"
#include "tests/support/hub_test_support.h"
#include "tests/support/test_env.h"
#include "tests/support/two_hubs.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::test;
using namespace std::chrono_literals;

namespace {

class ApprovalHubTest : public ::testing::Test {
protected:
    struct Shown {
        ApprovalQuestion question;
        toolkit::Completer<QVariant> answer;
    };

    void SetUp() override {
        const quint16 pa = freeUdpPort();
        const quint16 pb = freeUdpPort();
        // B's hub keeps the same clock as the desk, so both sides' deadlines run out together.
        const std::shared_ptr<ManualApprovalClock> shared = clock;
        const auto onClock = [shared](DeviceOptions& options) {
            options.features.inbox.ownerWait = 30'000ms;
            options.now = [shared] { return shared->now(); };
        };
        a = std::make_unique<Device>(dir.path() + QStringLiteral("/A"), QStringLiteral("A"), pa, pb,
                                     [](DeviceOptions& options) { options.features.inbox.ownerWait = 30'000ms; });
        b = std::make_unique<Device>(dir.path() + QStringLiteral("/B"), QStringLiteral("B"), pb, pa, onClock);
        await(a->hub->startNearby());
        await(b->hub->startNearby());
        makeDesk();
        // Connecting is not what this test asks about: B lets A in without a question.
        b->hub->hooks().askNearby = [](std::shared_ptr<PeerRequest>) -> Task<std::optional<PeerGrant>> {
            co_return PeerGrant{};
        };
        const auto result = a->pairing->connect(b->codeLink());
        ASSERT_TRUE(await(result.future()));
        ASSERT_TRUE(runUntil([&] { return b->hub->devices().size() == 1; }));
    }
    void TearDown() override {
        desk.reset();
        a.reset();
        b.reset();
        drainEvents();
    }

    // A desk made now takes the questions of B's hub back from whatever answered them before.
    void makeDesk() {
        desk.reset();
        VelkApprovalDesk::Setup setup;
        setup.clock = clock;
        setup.links = b->links.get();
        setup.presenter = [this](ApprovalQuestion question) { return show(this, std::move(question)); };
        desk = std::make_unique<VelkApprovalDesk>(std::move(setup));
    }
    static Task<QVariant> show(ApprovalHubTest* test, ApprovalQuestion question) {
        auto one = std::make_shared<Shown>(Shown{std::move(question), {}});
        test->shown.push_back(one);
        const toolkit::Completer<QVariant> answer = one->answer;
        QVariant value = co_await answer;
        co_return value;
    }
    SendTarget targetB() const {
        for (const SendTarget& target : a->sends->sendTargets()) {
            if (target.connected && target.name == QStringLiteral("B"))
                return target;
        }
        ADD_FAILURE() << "B is no send target";
        return {};
    }
    QString makeFile(const QString& fileName, const QByteArray& bytes) {
        const QString path = a->folder + QStringLiteral("/files/") + fileName;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    struct Sending {
        bool done = false;
        std::optional<QString> failure;
    };
    std::shared_ptr<Sending> send(QStringList paths) {
        auto sending = std::make_shared<Sending>();
        startDetached(
            [](Task<void> work, std::shared_ptr<Sending> out) -> Task<void> {
                try {
                    co_await std::move(work);
                } catch (const std::exception& e) {
                    out->failure = QString::fromUtf8(e.what());
                }
                out->done = true;
            }(a->sends->send(targetB(), std::move(paths)), sending),
            QStringLiteral("test"));
        return sending;
    }

    std::shared_ptr<ManualApprovalClock> clock = std::make_shared<ManualApprovalClock>(QDateTime::currentDateTime());
    QTemporaryDir dir;
    std::unique_ptr<Device> a;
    std::unique_ptr<Device> b;
    std::unique_ptr<VelkApprovalDesk> desk;
    std::vector<std::shared_ptr<Shown>> shown;
};

TEST_F(ApprovalHubTest, AnOfferIsAskedWithTheHubsDeadlineAndAcceptedFilesLand) {
    const auto sending = send({makeFile(QStringLiteral("note.txt"), "hello")});
    ASSERT_TRUE(runUntil([&] { return !shown.empty(); }, 15'000));
    const Shown& question = *shown.back();
    EXPECT_EQ(question.question.kind, QStringLiteral("files"));
    EXPECT_EQ(question.question.content.value("title").toString(),
              ApprovalWords::filesTitle(b->hub->devices().first().name, 1));
    // The hub gave the owner 30 seconds on the shared clock.
    EXPECT_EQ(question.question.deadline, clock->now().addSecs(30));

    shown.back()->answer.complete(QStringLiteral("accept"));
    ASSERT_TRUE(runUntil([&] { return sending->done; }, 15'000));
    EXPECT_FALSE(sending->failure.has_value()) << sending->failure.value_or(QString()).toStdString();
    QFile landed(b->folder + QStringLiteral("/received/note.txt"));
    ASSERT_TRUE(landed.open(QIODevice::ReadOnly));
    EXPECT_EQ(landed.readAll(), QByteArray("hello"));
}

TEST_F(ApprovalHubTest, AtTheHubsDeadlineTheSheetClosesAndTheOfferIsDeclined) {
    const auto sending = send({makeFile(QStringLiteral("late.txt"), "late")});
    ASSERT_TRUE(runUntil([&] { return !shown.empty(); }, 15'000));
    clock->advance(30'000);
    EXPECT_TRUE(shown.back()->question.close.isCompleted());
    shown.back()->answer.complete(QVariant()); // the sheet closed itself
    ASSERT_TRUE(runUntil([&] { return sending->done; }, 15'000));
    EXPECT_TRUE(sending->failure.has_value());
    EXPECT_FALSE(QFile::exists(b->folder + QStringLiteral("/received/late.txt")));
}

// A device asking to connect starts with the uses it already has here switched on, and a new
// one with none: the owner's quick Allow grants nothing it did not choose before.
TEST_F(ApprovalHubTest, AConnectQuestionStartsWithOnlyTheUsesTheDeviceAlreadyHas) {
    await(b->uses->grant(QStringLiteral("known-tablet"), {DeviceUses::kFiles}));
    // The desk asks B's owner from here on, not the test's let-everyone-in.
    makeDesk();
    const auto ask = [&](const QString& deviceId) {
        auto request = std::make_shared<PeerRequest>();
        request->name = QStringLiteral("Tablet");
        request->deviceId = deviceId;
        // Through the hub, as a device asking to connect nearby puts it.
        const auto outcome = follow(b->hub->hooks().askNearby(request));
        EXPECT_TRUE(runUntil([&] { return !shown.empty(); }));
        const QStringList on = shown.back()->question.content.value(QStringLiteral("usesOn")).toStringList();
        shown.back()->answer.complete(QVariant());
        EXPECT_TRUE(runUntil([&] { return outcome->done; }));
        shown.clear();
        return on;
    };
    EXPECT_EQ(ask(QStringLiteral("known-tablet")), QStringList{DeviceUses::kFiles});
    EXPECT_EQ(ask(QStringLiteral("new-phone")), QStringList{});
}

} // namespace
