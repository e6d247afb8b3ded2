// The file speed test between two devices on loopback: the trace lines it writes, the files it
// leaves nowhere, and a device that refuses the test file.

#include "app/services/file_bench/cable_bench.h"
#include "app/services/file_bench/file_bench.h"
#include "app/services/hub/device_hub.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "tests/support/paired_hubs.h"
#include "toolkit/completer.h"
#include "toolkit/event_channel.h"
#include "toolkit/messenger.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <tuple>

#include <gtest/gtest.h>

using namespace parvolan;

namespace {

// Gathers the lines one bench traces and names the folder it works in. The callback from options()
// keeps this object's address, so the run has to stay where it is and outlive the bench it was
// handed to.
struct FileBenchRun {
    QStringList lines;
    QString temp;

    FileBenchOptions options() {
        FileBenchOptions options;
        options.trace = [this](const QString& line) { lines.append(line); };
        options.tempFolder = temp;
        return options;
    }
};

} // namespace

TEST(FileBenchTest, WithoutAnOpenDeviceItSaysSoAndMakesNothing) {
    QTemporaryDir dir(test::sandboxRoot() + QStringLiteral("/bench-XXXXXX"));
    FileBenchRun run{{}, dir.path()};
    // An empty client list is a normal end, not an error: the await returns and a single line
    // tells the reason. The folder check then shows that no test file was left behind for a device
    // that was not there.
    test::await(fileBench({}, 1, run.options()));
    EXPECT_EQ(run.lines, QStringList{QStringLiteral("no device connected")});
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

// A connected to B with the permission a test gives, and a folder for the bench's own files.
class FileBenchPair : public ::testing::Test {
protected:
    // Fills hubs, clients and label, so a test calls it before it uses any of them. It returns
    // void because a failing ASSERT leaves the function with a plain return.
    void connect(PeerPermission permission) {
        QDir(dir.path()).mkpath(QStringLiteral("temp"));
        hubs = std::make_unique<test::PairedHubs>(dir.path());
        ASSERT_TRUE(hubs->connect(permission));
        clients = hubs->a->hub->clients();
        ASSERT_EQ(clients.size(), 1);
        // Trace lines begin with the peer's platform, or with "device" when the peer named none.
        // The same fallback here lets a test build the start of the line it expects.
        label = clients.first()->peerPlatform().value_or(QStringLiteral("device"));
    }

    // Declared first, so the folder exists before run takes its path, and goes last, after the
    // clients and the hubs whose files lie under it.
    QTemporaryDir dir{test::sandboxRoot() + QStringLiteral("/bench-XXXXXX")};
    std::unique_ptr<test::PairedHubs> hubs;
    QList<std::shared_ptr<SecurePeerClient>> clients;
    QString label;
    FileBenchRun run{{}, dir.path() + QStringLiteral("/temp")};
};

TEST_F(FileBenchPair, ATestFileGoesThereAndBackAndIsLeftNowhere) {
    connect(PeerPermission::edit);
    test::await(fileBench(clients, 3, run.options()));
    ASSERT_EQ(run.lines.size(), 2) << run.lines.join('\n').toStdString();
    // Speed and time depend on the machine, so the pattern fixes just their form, while the size
    // and the road must match exactly: 3 MB in half a second would read "6.0 MB/s (3 MB in 0.5 s),
    // Wi-Fi". The label is escaped because it is plain text inside a pattern.
    const QRegularExpression out(QStringLiteral("^%1: Computer to there \\d+\\.\\d MB/s \\(3 MB in \\d+\\.\\d s\\), Wi-Fi$")
                                     .arg(QRegularExpression::escape(label)));
    const QRegularExpression back(QStringLiteral("^%1: there to computer \\d+\\.\\d MB/s \\(3 MB in \\d+\\.\\d s\\), Wi-Fi$")
                                      .arg(QRegularExpression::escape(label)));
    EXPECT_TRUE(out.match(run.lines.at(0)).hasMatch()) << run.lines.at(0).toStdString();
    EXPECT_TRUE(back.match(run.lines.at(1)).hasMatch()) << run.lines.at(1).toStdString();
    // Nothing stays here, and the test file went to the other device's trash.
    EXPECT_TRUE(QDir(run.temp).isEmpty());
    // B's side is searched by the bench's file name prefix, so other files in that folder do not
    // matter; leftovers are printed when the check fails.
    const QStringList left = QDir(hubs->b->folder + QStringLiteral("/files/Download")).entryList(QDir::Files);
    EXPECT_TRUE(left.filter(QStringLiteral("parvolan-bench-")).isEmpty()) << left.join(',').toStdString();
}

TEST_F(FileBenchPair, ADeviceThatRefusesTheFileFailsWithoutAWayBack) {
    connect(PeerPermission::read);
    test::await(fileBench(clients, 1, run.options()));
    // Read permission does not let A write to B, so the way there fails and nothing exists to
    // fetch back. One line instead of two proves that the second half was skipped; the reason
    // after "failed: " is left open.
    ASSERT_EQ(run.lines.size(), 1) << run.lines.join('\n').toStdString();
    EXPECT_TRUE(run.lines.at(0).startsWith(label + QStringLiteral(": failed: "))) << run.lines.at(0).toStdString();
    EXPECT_TRUE(QDir(run.temp).isEmpty());
}

TEST(FileBenchTest, RatesAndRoadsReadAsTraced) {
    // The rate comes from the exact bytes, not from the rounded size: 1'572'864 bytes are 1.5 MB
    // and 1'999'999 microseconds become 1.999 s, so 1.5 / 1.999 = 0.75 is written as 0.8, though
    // the size beside it says 1 MB. A time of zero gives 0.0 instead of a division by zero.
    const std::tuple<qint64, qint64, const char*> rates[] = {
        {64 * 1'048'576, 2'000'000, "32.0 MB/s (64 MB in 2.0 s)"},
        // Megabytes round down; seconds are whole milliseconds first.
        {1'572'864, 1'999'999, "0.8 MB/s (1 MB in 2.0 s)"},
        {1'048'576, 1'049'900, "1.0 MB/s (1 MB in 1.0 s)"},
        {1'048'576, 0, "0.0 MB/s (1 MB in 0.0 s)"},
    };
    for (const auto& [bytes, micros, text] : rates)
        EXPECT_EQ(fileBenchRate(bytes, micros), QString::fromLatin1(text)) << bytes << " " << micros;

    QTemporaryDir dir(test::sandboxRoot() + QStringLiteral("/bench-XXXXXX"));
    test::PairedHubs hubs(dir.path());
    ASSERT_TRUE(hubs.connect(PeerPermission::edit));
    SecurePeerClient& client = *hubs.a->hub->clients().first();
    // The road follows from two settings of the client, a direct address and a cable. The steps
    // build on one another: neither, direct alone, both, and then the cable alone once the direct
    // address is taken back.
    EXPECT_EQ(fileBenchRoad(client), QStringLiteral("Wi-Fi"));
    client.useDirect(QStringLiteral("10.0.0.9"));
    EXPECT_EQ(fileBenchRoad(client), QStringLiteral("their own Wi-Fi"));
    client.useCable(4567);
    EXPECT_EQ(fileBenchRoad(client), QStringLiteral("Turbo (cable + their own Wi-Fi)"));
    client.useDirect(std::nullopt);
    EXPECT_EQ(fileBenchRoad(client), QStringLiteral("cable"));
}

namespace {

// A Qt message handler is a plain function without captures, so what it collects has to live
// outside the test.
QStringList g_benchTraces;

void collectBenchTraces(QtMsgType, const QMessageLogContext&, const QString& message) {
    // The prefix is eight characters long, which is what mid(8) cuts off. Other messages are
    // dropped while this handler is installed.
    if (message.startsWith(QLatin1String("[bench] ")))
        g_benchTraces.append(message.mid(8));
}

} // namespace

TEST(FileBenchTest, TheCableLinksBenchEventTestsTheDevicesOfTheNamedPlatform) {
    QTemporaryDir dir(test::sandboxRoot() + QStringLiteral("/bench-XXXXXX"));
    toolkit::Messenger messenger;
    std::optional<toolkit::EventSink> host;
    toolkit::EventChannel events(messenger.hostEnd(), QStringLiteral("parvolan/cable/events"));
    // The test plays the host's end of the channel: it keeps the sink when A starts listening and
    // lets go of it on cancel. An empty return value means that no error is reported.
    events.setStreamHandler({[&](const QVariant&, toolkit::EventSink sink) -> std::optional<toolkit::PlatformError> {
                                 host = sink;
                                 return std::nullopt;
                             },
                             [&](const QVariant&) -> std::optional<toolkit::PlatformError> {
                                 host.reset();
                                 return std::nullopt;
                             }});
    const quint16 pa = test::freeUdpPort();
    const quint16 pb = test::freeUdpPort();
    test::Device a(dir.path() + QStringLiteral("/A"), QStringLiteral("A"), pa, pb,
                   [&](test::DeviceOptions& tuned) { tuned.cableMessenger = &messenger.libraryEnd(); });
    test::Device b(dir.path() + QStringLiteral("/B"), QStringLiteral("B"), pb, pa, nullptr);
    benchOnCableEvents(*a.cable, *a.hub);
    test::await(a.hub->startNearby());
    test::await(b.hub->startNearby());
    // B has to grant edit, since the bench writes its test file there. The hook is set before A
    // connects, so the question finds an answer.
    b.hub->hooks().askNearby = [](std::shared_ptr<PeerRequest>) -> Task<std::optional<PeerGrant>> {
        PeerGrant grant;
        grant.permission = PeerPermission::edit;
        co_return grant;
    };
    ASSERT_TRUE(test::await(a.pairing->connect(b.codeLink()).future()));
    // The sink arrives when A subscribes, and the events below go through it, so the test waits
    // until it is there.
    ASSERT_TRUE(test::runUntil([&] { return host.has_value(); }));
    const QString platform = a.hub->clients().first()->peerPlatform().value_or(QString());
    ASSERT_FALSE(platform.isEmpty());

    g_benchTraces.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collectBenchTraces);
    // A platform that matches no client leaves nothing to test and reads like having no device.
    // Waiting for this line before the next event keeps it at index 0.
    host->success(QVariantMap{{"type", "bench"}, {"mb", 1}, {"only", "no such platform"}});
    const bool none = test::runUntil([&] { return !g_benchTraces.isEmpty(); });
    host->success(QVariantMap{{"type", "bench"}, {"mb", 1}, {"only", platform}});
    // Three lines are one from the first event and two, there and back, from the second. The
    // longer limit leaves time for the file to travel both ways.
    const bool both = test::runUntil([&] { return g_benchTraces.size() >= 3; }, 20'000);
    // Put back before the ASSERT, because a fatal failure returns from the test at once and would
    // leave the collecting handler installed for the tests that follow.
    qInstallMessageHandler(previous);
    ASSERT_TRUE(none && both) << g_benchTraces.join('\n').toStdString();
    EXPECT_EQ(g_benchTraces.at(0), QStringLiteral("no device connected"));
    EXPECT_TRUE(g_benchTraces.at(1).startsWith(platform + QStringLiteral(": Computer to there "))) << g_benchTraces.at(1).toStdString();
    EXPECT_TRUE(g_benchTraces.at(2).startsWith(platform + QStringLiteral(": there to computer "))) << g_benchTraces.at(2).toStdString();
}
