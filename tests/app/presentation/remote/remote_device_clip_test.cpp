// Items copied on another device's page and pasted into a local folder, with two hubs on
// loopback: they arrive whole while the clip holds them, the clip lets go once the link ends,
// and a paste cut by the device going away mid-file waits for it and goes on from the bytes it
// holds.

#include "app/core/async/detached.h"
#include "app/services/peer/client/remote_files.h"
#include "app/services/peer/features/files/peer_clip.h"
#include "app/services/remote_files/remote_device_clipboard.h"
#include "app/services/remote_files/remote_devices.h"
#include "app/services/transfers/transfer_center.h"
#include "tests/app/presentation/remote/remote_two_hubs_fixture.h"
#include "tests/support/hub_test_support.h"
#include "tests/support/test_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace parvolan;
using namespace std::chrono_literals;

namespace {

// Below the size that goes in stripes, so the one ranged read is what has to go on.
constexpr qint64 kFileBytes = qint64(31) << 20;

class RemoteDeviceClipTest : public test::RemoteTwoHubsTest {
protected:
    void SetUp() override {
        RemoteTwoHubsTest::SetUp();
        if (HasFatalFailure())
            return;
        m_transfers = std::make_unique<TransferCenter>(*a->settings);
        RemoteDevicesOptions options = devicesOfA();
        options.transfers = m_transfers.get();
        options.clip = &m_slot;
        m_devices = std::make_unique<RemoteDevices>(std::move(options));
    }
    void TearDown() override {
        // A paste a failed test left running is stopped and let end before what it uses goes.
        if (m_pasting && !m_pasting->has_value()) {
            for (const VelkTransferJob& job : m_transfers->jobs())
                m_transfers->stopJob(job.id);
            test::runUntil([this] { return m_pasting->has_value(); }, 10'000);
        }
        m_devices.reset();
        if (m_transfers)
            test::await(m_transfers->flush());
        m_transfers.reset();
        RemoteTwoHubsTest::TearDown();
    }
    qint64 pastedBytes() const {
        const QList<VelkTransferJob> jobs = m_transfers->jobs();
        return jobs.isEmpty() ? 0 : jobs.last().bytes;
    }

    PeerClipSlot m_slot;
    // How the paste running in the background ended, once it has.
    std::shared_ptr<std::optional<std::optional<QStringList>>> m_pasting;
    std::unique_ptr<TransferCenter> m_transfers;
    std::unique_ptr<RemoteDevices> m_devices;
};

TEST_F(RemoteDeviceClipTest, APasteCutByTheDeviceGoingAwayGoesOnWhenItIsBack) {
    const QString film = b->folder + "/files/film.bin";
    {
        QByteArray bytes(kFileBytes, Qt::Uninitialized);
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
        ASSERT_TRUE(test::writeFile(film, bytes));
    }
    const QString digest = test::sha256Of(film);
    const quint16 port = quint16(b->server().boundPort());

    PeerClip clip;
    clip.client = m_client;
    clip.deviceName = "B";
    clip.entries = {RemoteEntry{"/film.bin", false, kFileBytes, QFileInfo(film).lastModified()}};
    m_slot.set(clip);
    const QString local = m_dir.path() + "/local";
    ASSERT_TRUE(QDir().mkpath(local));

    // The paste a local folder's page makes of the items copied on B's page.
    auto clipboard = std::make_shared<RemoteDeviceClipboard>(&m_slot, [this] { return m_devices->pasteOptions(); });
    m_pasting = std::make_shared<std::optional<std::optional<QStringList>>>();
    const auto outcome = m_pasting;
    auto pasting = [](std::shared_ptr<RemoteDeviceClipboard> clipboard, QString folder,
                      std::shared_ptr<std::optional<std::optional<QStringList>>> out) -> Task<void> {
        std::optional<QStringList> made = co_await clipboard->pull(folder, false);
        *out = std::move(made);
    };
    startDetached(pasting(clipboard, local, outcome), QStringLiteral("test"));
    const std::optional<std::optional<QStringList>>& pasted = *outcome;

    // B goes away with part of the file here.
    ASSERT_TRUE(test::runUntil([&] { return pastedBytes() > 0; }, 20'000));
    b.reset();
    const qint64 held = pastedBytes();
    ASSERT_LT(held, kFileBytes) << "the file arrived before B went away";
    // The paste waits for B rather than ending.
    test::runUntil([] { return false; }, 300);
    EXPECT_FALSE(pasted.has_value());

    // B starts again where it was; A finds it by itself and the paste goes on.
    b = makeB(port);
    test::await(b->hub->startNearby());
    qint64 lowest = held;
    ASSERT_TRUE(test::runUntil([&] {
        if (!pasted)
            lowest = std::min(lowest, pastedBytes());
        return pasted.has_value();
    }, 40'000));
    ASSERT_TRUE(pasted->has_value()) << "the paste ended without the file";
    EXPECT_EQ(**pasted, QStringList{local + "/film.bin"});
    EXPECT_EQ(test::sha256Of(local + "/film.bin"), digest);
    EXPECT_FALSE(QFile::exists(local + "/film.bin.part"));
    EXPECT_EQ(m_transfers->jobs().last().state, VelkTransferState::done);
    // It went on from what it held rather than from the first byte.
    EXPECT_EQ(lowest, held);
}

// Items copied on B's page paste into a local folder whole, a folder with what it holds, and
// stay on the clip for another paste; once B is disconnected from here the clip lets go of them.
TEST_F(RemoteDeviceClipTest, ItemsCopiedOnTheDevicesPagePasteHereWholeUntilItsLinkEnds) {
    ASSERT_TRUE(test::writeFile(b->folder + "/files/Trip/plan.txt", "plan"));
    ASSERT_TRUE(test::writeFile(b->folder + "/files/notes.txt", "notes"));
    QObject::connect(a->hub.get(), &DeviceHub::revisionChanged, m_devices.get(),
                     &RemoteDevices::dropEndedClip);
    const QList<RemoteEntry> entries = test::await(remoteList(m_client, "/"));
    ASSERT_EQ(entries.size(), 2);
    m_devices->copy(m_client->fingerprint(), entries, "B", {});
    ASSERT_TRUE(m_slot.clip().has_value());

    const QString local = m_dir.path() + "/local";
    ASSERT_TRUE(QDir().mkpath(local));
    RemoteDeviceClipboard clipboard(&m_slot, [this] { return m_devices->pasteOptions(); });
    const std::optional<QStringList> pulled = test::await(clipboard.pull(local, false));
    ASSERT_TRUE(pulled.has_value());
    QStringList made = *pulled;
    made.sort();
    EXPECT_EQ(made, QStringList({local + "/Trip", local + "/notes.txt"}));
    EXPECT_EQ(test::readFile(local + "/Trip/plan.txt"), "plan");
    EXPECT_EQ(test::readFile(local + "/notes.txt"), "notes");
    EXPECT_EQ(m_transfers->jobs().last().note.value_or(QString()), "Copied from B");
    EXPECT_TRUE(clipboard.holds());

    for (const ConnectedDevice& device : a->hub->devices()) {
        if (device.client == m_client)
            a->hub->disconnect(device);
    }
    ASSERT_TRUE(test::runUntil([&] { return !clipboard.holds(); }));
    EXPECT_FALSE(m_slot.clip().has_value());
}

} // namespace
