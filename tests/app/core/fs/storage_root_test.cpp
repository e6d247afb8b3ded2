/*
 * Drives four pieces of code against faked surroundings: the free-space check, the byte formatter,
 * the base folder lookup and the wait for the host's window. The disk cases hand the check a
 * reader that answers a prepared map and compare the whole sentence shown to the user, where no
 * sentence means nothing stands in the way. The window test joins both ends of one in-process
 * messenger, so the test itself plays the host. The home folder and the installed messenger are
 * process-wide state, so the tests that change them put them back at their end.
 */
#include "app/core/host/platform_channels.h"
#include "app/core/fs/config_service.h"
#include "app/services/files/disk_room.h"
#include "app/platform/engine_window.h"
#include "app/services/files/local_files_service.h"
#include "tests/support/test_env.h"
#include "toolkit/method_channel.h"

#include <gtest/gtest.h>

#include <limits>

#include <pwd.h>
#include <unistd.h>

using namespace parvolan;
using parvolan::test::await;

namespace {

// Sizes read in decimal units: 1 MB is a million bytes.
constexpr qint64 MB = 1000 * 1000;

// Wraps a fixed answer as the reader that DiskRoom::problem asks for storage information; nullopt
// stands for a host that has none.
DiskRoom::StorageReader reader(std::optional<QVariantMap> storage) {
    // The coroutine reads storage through the closure and not from its own frame, so the closure
    // has to live until the task ends. The callers below build the reader inside the same full
    // expression as await, which keeps it alive that long.
    return [storage]() -> QCoro::Task<std::optional<QVariantMap>> { co_return storage; };
}

TEST(DiskRoomTest, AnswersOnBothSidesOfTheReserve) {
    struct Case {
        const char* name;
        QString destination;
        qint64 needed;
        std::optional<QVariantMap> storage;
        std::optional<QString> sentence;
    };
    const QString home = QStringLiteral("/home/ann/Downloads/Parvolan");
    // 100 MB beside the reserve kept free for the system.
    const qint64 roomBytes = DiskRoom::kReserveBytes + 100 * MB;
    // With this map 100 MB can be used: asking for exactly 100 MB gives no sentence, and one byte
    // more gives one, although both amounts then print as 100.0 MB.
    const QVariantMap room{{QStringLiteral("freeBytes"), roomBytes}};
    // Unusable information (text, a missing key, no map) gives no sentence, so a transfer is not
    // stopped by a guess. Free space under the reserve counts as 0 B and does not go negative. The
    // largest qint64 prints as 9223372036.9 GB, which holds only if nothing is added to the needed
    // size in 64 bits. The device name falls back to "this device" when trimming leaves it blank.
    const std::vector<Case> cases = {
        {"over the reserve", home, 150 * MB, room,
         QStringLiteral("Not enough space on this device: it needs 150.0 MB, 100.0 MB is free")},
        {"exactly at the reserve", home, 100 * MB, room, std::nullopt},
        {"one byte over", home, 100 * MB + 1, room,
         QStringLiteral("Not enough space on this device: it needs 100.0 MB, 100.0 MB is free")},
        {"device name trimmed", home, 150 * MB,
         QVariantMap{{QStringLiteral("freeBytes"), double(roomBytes) + 0.7},
                     {QStringLiteral("deviceName"), QStringLiteral("  Ann's laptop ")}},
         QStringLiteral("Not enough space on Ann's laptop: it needs 150.0 MB, 100.0 MB is free")},
        {"blank device name", home, 150 * MB,
         QVariantMap{{QStringLiteral("freeBytes"), roomBytes}, {QStringLiteral("deviceName"), QStringLiteral("  ")}},
         QStringLiteral("Not enough space on this device: it needs 150.0 MB, 100.0 MB is free")},
        {"free space below the reserve", home, 1,
         QVariantMap{{QStringLiteral("freeBytes"), 50 * MB}},
         QStringLiteral("Not enough space on this device: it needs 1 B, 0 B is free")},
        {"a huge announced size does not overflow", home, std::numeric_limits<qint64>::max(), room,
         QStringLiteral("Not enough space on this device: it needs 9223372036.9 GB, 100.0 MB is free")},
        {"nothing needed", home, 0, room, std::nullopt},
        {"removable media", QStringLiteral("/media/ann/Backup/x"), 150 * MB, room, std::nullopt},
        {"mounted under /run/media", QStringLiteral("/run/media/ann/usb"), 150 * MB, room, std::nullopt},
        {"mounted under /mnt", QStringLiteral("/mnt/nas"), 150 * MB, room, std::nullopt},
        {"free bytes as text", home, 150 * MB, QVariantMap{{QStringLiteral("freeBytes"), QStringLiteral("1")}},
         std::nullopt},
        {"free bytes missing", home, 150 * MB, QVariantMap{}, std::nullopt},
        {"no storage information", home, 150 * MB, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(await(DiskRoom::problem(c.destination, c.needed, reader(c.storage))), c.sentence);
    }
    // An empty reader is allowed and means the same as a host without storage information.
    EXPECT_EQ(await(DiskRoom::problem(home, 150 * MB, {})), std::nullopt);
    // The co_return after the throw is never reached, but it makes the lambda a coroutine. The
    // exception is therefore kept in the task and rises where the task is awaited, not at the
    // call.
    const DiskRoom::StorageReader failing = []() -> QCoro::Task<std::optional<QVariantMap>> {
        throw std::runtime_error("host went away");
        co_return std::nullopt;
    };
    // A reader that fails must not fail the check: its exception is swallowed and no sentence
    // comes back.
    EXPECT_EQ(await(DiskRoom::problem(home, 150 * MB, failing)), std::nullopt);
}

TEST(DiskRoomTest, ReadsFreeBytesOfAnySizeWithoutOverflow) {
    constexpr qint64 largest = std::numeric_limits<qint64>::max();
    const struct {
        const char* name;
        QVariant value;
        std::optional<qint64> expected;
    } cases[] = {
        {"missing", QVariant(), 0},
        {"fraction", 1536.9, 1536},
        {"2^63 as a double", 9223372036854775808.0, largest},
        {"1e19 as a double", 1e19, largest},
        {"-1e19 as a double", -1e19, std::numeric_limits<qint64>::min()},
        {"unsigned beyond 63 bits", QVariant::fromValue(qulonglong(1) << 63), largest},
        {"largest signed", QVariant::fromValue(largest), largest},
        {"infinite", std::numeric_limits<double>::infinity(), std::nullopt},
        {"text", QStringLiteral("1"), std::nullopt},
    };
    for (const auto& c : cases) {
        QVariantMap storage;
        // An invalid value leaves the key out altogether, so the "missing" row tests an absent
        // key, which reads as 0 and not as nullopt.
        if (c.value.isValid())
            storage.insert(QStringLiteral("freeBytes"), c.value);
        EXPECT_EQ(DiskRoom::freeBytesIn(storage), c.expected) << c.name;
    }
}

// Decimal units, as the desktop's file managers count: the 270,553,174,016-byte disk a browser
// and the window both describe reads 270.6 GB in each.
TEST(FormatSizeTest, UsesOneDecimalAndDecimalUnits) {
    // The unit is chosen before rounding: 999999 bytes are still below a million, so they are
    // divided by 1000 and 999.999 rounds to "1000.0 KB", not to "1.0 MB". Below 1000 the count is
    // whole and has no decimal.
    const std::vector<std::pair<qint64, const char*>> cases = {
        {0, "0 B"},           {999, "999 B"},          {1000, "1.0 KB"},           {1536, "1.5 KB"},
        {999999, "1000.0 KB"}, {1000000, "1.0 MB"},    {157286400, "157.3 MB"},    {5000000000, "5.0 GB"},
        {270553174016, "270.6 GB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(LocalFilesService::formatSize(bytes), QString::fromUtf8(text)) << bytes;
}

TEST(StorageRootTest, IsHomeElseTheAccountsHomeNeverTheCurrentFolder) {
    // The environment belongs to the whole test process, so the value is kept here and put back as
    // the last step.
    const QByteArray saved = qgetenv("HOME");
    qputenv("HOME", "/home/ann");
    EXPECT_EQ(ConfigService::basePath(), QStringLiteral("/home/ann"));
    qunsetenv("HOME");
    // The expected folder comes from the account entry of the real user id, which does not depend
    // on HOME.
    const passwd* account = getpwuid(getuid());
    ASSERT_NE(account, nullptr);
    EXPECT_EQ(ConfigService::basePath(), QFile::decodeName(account->pw_dir));
    qputenv("HOME", saved);
}

TEST(EngineWindowTest, WaitsOnlyWhileTheHostSaysThereIsNoWindowYet) {
    toolkit::Messenger messenger;
    PlatformChannels::install(&messenger.libraryEnd());

    // No handler on the host: nothing to wait for.
    EXPECT_NO_THROW(await(EngineWindow::shown()));

    // The host's side of the same channel: it answers the library's question and can also call the
    // library.
    toolkit::MethodChannel engine(messenger.hostEnd(), QStringLiteral("parvolan/engine"));
    engine.setMethodCallHandler([](const toolkit::MethodCall&, toolkit::MethodResult result) { result.success(false); });
    bool finished = false;
    // Captureless: a coroutine must not reach its state through a closure that is gone.
    auto waiting = [](bool& done) -> QCoro::Task<void> {
        co_await EngineWindow::shown();
        done = true;
    }(finished);
    // Gives the question and its answer of false time to travel. Without this the check that
    // nothing has finished would pass before the host was even asked.
    test::drainEvents();
    EXPECT_FALSE(finished);
    // The host's announcement is what ends the wait; the answer to the first question stays false.
    engine.invokeMethodDetached(QStringLiteral("windowShown"));
    EXPECT_TRUE(test::runUntil([&] { return finished; }));

    // With a window already up, the answer alone is enough and no announcement follows.
    engine.setMethodCallHandler([](const toolkit::MethodCall&, toolkit::MethodResult result) { result.success(true); });
    EXPECT_NO_THROW(await(EngineWindow::shown()));
    // The messenger is a local of this test, so its end is taken out of the process-wide slot
    // before it goes out of scope.
    PlatformChannels::install(nullptr);
}

} // namespace
