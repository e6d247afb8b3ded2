/*
 * Starts a real PeerStreamProxy and speaks HTTP to it over plain sockets, then does the same
 * through PeerStreams, which gives remote files local paths and keeps them served while someone
 * holds them. The device behind both is a 20-byte array whose reader counts its calls and can be
 * told to fail, so a test can tell which answers were given without asking the device. A stream
 * has to be added or opened first, since its id, address and port are what the requests are built
 * from.
 */
#include "app/services/transfers/peer_stream_proxy.h"
#include "app/services/transfers/peer_streams.h"

#include "app/core/fs/file_system_exception.h"
#include "tests/support/test_env.h"

#include <QNetworkInterface>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>

using namespace parvolan;
using test::await;

namespace {

const QByteArray kFile = QByteArrayLiteral("0123456789abcdefghij"); // 20 bytes on the "device"

// Shared by pointer between a test and its readers, so it lives as long as any read that still
// uses it.
struct DeviceLog {
    int reads = 0;
    bool refuse = false;
};

// Gives the piece on the first call and nothing on later ones, which marks the end of the data.
// The exchange leaves the shared slot empty.
Task<std::optional<QByteArray>> onePiece(std::shared_ptr<std::optional<QByteArray>> piece) {
    co_return std::exchange(*piece, std::nullopt);
}

// The parameters are taken by value because a coroutine may go on after its caller's own objects
// are gone.
Task<RemoteRange> readDevice(std::shared_ptr<DeviceLog> log, QString, qint64 first, std::optional<qint64> last) {
    // Counted before the refusal, so failed reads show up as well.
    ++log->reads;
    if (log->refuse)
        throw std::runtime_error("device gone");
    if (first >= kFile.size())
        throw RangeNotSatisfiable(kFile.size());
    // The last position is inclusive, and without one the read goes to the end. 5 to 9 gives 9 - 5
    // + 1 = 5 bytes, "56789", and a last position of 99 would be cut to 19.
    const qint64 end = std::min<qint64>(last.value_or(kFile.size() - 1), kFile.size() - 1);
    auto piece = std::make_shared<std::optional<QByteArray>>(kFile.mid(first, end - first + 1));
    co_return RemoteRange{first, end, kFile.size(), [piece] { return onePiece(piece); }};
}

RemoteRangeReader reader(const std::shared_ptr<DeviceLog>& log) {
    return [log](QString path, qint64 first, std::optional<qint64> last) { return readDevice(log, path, first, last); };
}

// A status of 0 means that no HTTP answer came at all.
struct Answer {
    int status = 0;
    QByteArray head;
    QByteArray body;
    QByteArray header(const QByteArray& name) const {
        // Names are compared without regard to case. Splitting at line feeds leaves a carriage
        // return on each line, which the trimming removes from the value.
        for (const QByteArray& line : head.split('\n')) {
            if (line.toLower().startsWith(name.toLower() + ':'))
                return line.mid(name.size() + 1).trimmed();
        }
        return {};
    }
};

// One request on its own connection, read until the server closes it.
Answer exchange(const QHostAddress& address, quint16 port, const QByteArray& method, const QByteArray& target,
                const QByteArray& extra = {}) {
    QTcpSocket socket;
    socket.connectToHost(address, port);
    bool connected = false;
    QObject::connect(&socket, &QTcpSocket::connected, [&] { connected = true; });
    // Waits for either outcome. A refused connection falls back to the unconnected state, and the
    // caller gets an answer with status 0.
    if (!test::runUntil([&] { return connected || socket.state() == QAbstractSocket::UnconnectedState; }) || !connected)
        return {};
    // Asking the server to close makes the end of the connection the end of the answer. Extra
    // headers must bring their own line ends, because only the blank line is added after them.
    socket.write(method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extra + "\r\n");
    QByteArray raw;
    test::runUntil([&] {
        raw += socket.readAll();
        return socket.state() == QAbstractSocket::UnconnectedState;
    }, 10'000);
    // Picks up bytes that arrived between the last read and the close.
    raw += socket.readAll();
    Answer answer;
    const qsizetype split = raw.indexOf("\r\n\r\n");
    answer.head = raw.left(split);
    // Without a blank line the split is -1: there is no body, and everything received stays in the
    // head.
    answer.body = split < 0 ? QByteArray() : raw.mid(split + 4);
    // "HTTP/1.1 " is nine characters long, so the three digits of the status follow it. Empty data
    // converts to 0.
    answer.status = raw.mid(9, 3).toInt();
    return answer;
}

class PeerStreamProxyTest : public ::testing::Test {
protected:
    // Uses the port directly, so a test adds its stream before calling this.
    Answer get(const QString& target, const QByteArray& extra = {}, const QByteArray& method = "GET") {
        return exchange(QHostAddress::LocalHost, *proxy.port(), method, target.toUtf8(), extra);
    }

    std::shared_ptr<DeviceLog> log = std::make_shared<DeviceLog>();
    PeerStreamProxy proxy;
};

TEST_F(PeerStreamProxyTest, ServesWholeFilesAndRangesOnlyOnLoopback) {
    const auto added = await(proxy.add(reader(log), QStringLiteral("/Movies/clip.mp4"), QStringLiteral("clip.mp4"), kFile.size()));
    EXPECT_EQ(added.id.size(), 64);
    EXPECT_EQ(added.url.host(), QStringLiteral("127.0.0.1"));
    const QString target = added.url.path(QUrl::FullyEncoded);

    const Answer whole = get(target);
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, kFile);
    EXPECT_EQ(whole.header("content-type"), QByteArrayLiteral("video/mp4"));
    EXPECT_EQ(whole.header("cache-control"), QByteArrayLiteral("no-store"));
    EXPECT_EQ(whole.header("accept-ranges"), QByteArrayLiteral("bytes"));

    // Any range is answered as a part, even one that covers the whole file: 206 and not 200.
    const Answer open = get(target, "Range: bytes=0-\r\n");
    EXPECT_EQ(open.status, 206);
    EXPECT_EQ(open.header("content-range"), QByteArrayLiteral("bytes 0-19/20"));
    EXPECT_EQ(open.body, kFile);
    const Answer middle = get(target, "Range: bytes=5-9\r\n");
    EXPECT_EQ(middle.status, 206);
    EXPECT_EQ(middle.body, QByteArrayLiteral("56789"));

    const int reads = log->reads;
    // The range still counts for HEAD: the length is that of the part, 9 - 5 + 1 = 5, not the 20
    // of the file.
    const Answer head = get(target, "Range: bytes=5-9\r\n", "HEAD");
    EXPECT_EQ(head.status, 206);
    EXPECT_EQ(head.header("content-length"), QByteArrayLiteral("5"));
    EXPECT_TRUE(head.body.isEmpty());
    EXPECT_EQ(log->reads, reads); // headers only: the device is not asked

    // Any name after the right id serves the file.
    EXPECT_EQ(get(QStringLiteral("/%1/other.bin").arg(added.id)).status, 200);
}

TEST_F(PeerStreamProxyTest, RefusesWrongIdsMethodsRangesAndAnUnreachableDevice) {
    const auto added = await(proxy.add(reader(log), QStringLiteral("/a.mp3"), QStringLiteral("a.mp3"), kFile.size()));
    const QString target = added.url.path(QUrl::FullyEncoded);
    QString wrong = added.id;
    // Swaps the first character for one that is sure to differ, so the id keeps its length and
    // form and is wrong in one place only.
    wrong[0] = wrong[0] == QLatin1Char('a') ? QLatin1Char('b') : QLatin1Char('a');
    EXPECT_EQ(get(QStringLiteral("/%1/a.mp3").arg(wrong)).status, 404);
    // The right id with its last character missing: a matching beginning is not enough.
    EXPECT_EQ(get(QStringLiteral("/%1/a.mp3").arg(added.id.left(63))).status, 404);
    EXPECT_EQ(get(QStringLiteral("/a.mp3")).status, 404);
    EXPECT_EQ(get(QStringLiteral("/%1/a.mp3/more").arg(added.id)).status, 404);
    EXPECT_EQ(get(target, {}, "POST").status, 405);

    // The last byte is at 19. A start at 21 lies past the end and is refused with the size in the
    // header, while 20, the end itself, gets an empty part below.
    const Answer beyond = get(target, "Range: bytes=21-\r\n");
    EXPECT_EQ(beyond.status, 416);
    EXPECT_EQ(beyond.header("content-range"), QByteArrayLiteral("bytes */20"));
    // From the very end: an empty part, the end as a player reading out of order takes it,
    // without asking the device.
    const int reads = log->reads;
    const Answer atEnd = get(target, "Range: bytes=20-\r\n");
    EXPECT_EQ(atEnd.status, 206);
    EXPECT_EQ(atEnd.header("content-length"), QByteArrayLiteral("0"));
    EXPECT_TRUE(atEnd.body.isEmpty());
    EXPECT_EQ(log->reads, reads);

    log->refuse = true;
    // The id is still good here; it is the reader's exception that becomes a bad gateway.
    EXPECT_EQ(get(target).status, 502);

    proxy.remove(added.id);
    EXPECT_EQ(get(target).status, 404);
}

TEST(PeerStreamProxyOutsideTest, ACallerFromAnotherAddressIsRefusedEvenWithTheRightId) {
    QHostAddress outside;
    // Any IPv4 address besides loopback will do; with several, the last one is kept.
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        if (!address.isLoopback() && address.protocol() == QAbstractSocket::IPv4Protocol)
            outside = address;
    }
    if (outside.isNull())
        GTEST_SKIP() << "this network namespace has no address besides loopback";
    auto log = std::make_shared<DeviceLog>();

    // The real proxy listens on loopback alone: the other address cannot even connect.
    PeerStreamProxy loopbackOnly;
    const auto shut = await(loopbackOnly.add(reader(log), QStringLiteral("/a"), QStringLiteral("a.mp4"), kFile.size()));
    // Status 0 is what the helper gives when no connection came about.
    EXPECT_EQ(exchange(outside, *loopbackOnly.port(), "GET", shut.url.path(QUrl::FullyEncoded).toUtf8()).status, 0);

    // Listening everywhere, it still answers a caller that is not on loopback with 403.
    PeerStreamProxy everywhere(QHostAddress::AnyIPv4);
    const auto added = await(everywhere.add(reader(log), QStringLiteral("/a"), QStringLiteral("a.mp4"), kFile.size()));
    const Answer answer = exchange(outside, *everywhere.port(), "GET", added.url.path(QUrl::FullyEncoded).toUtf8());
    EXPECT_EQ(answer.status, 403);
    EXPECT_TRUE(answer.body.isEmpty());
    // Both proxies share this log, so neither refusal reached the device.
    EXPECT_EQ(log->reads, 0);
}

class PeerStreamsTest : public ::testing::Test {
protected:
    // Whether the device is closed is asked at call time. The last function receives what to run
    // when the device goes away and keeps it, so a test can end the device by calling it.
    RemoteStreamDevice device(const QString& peerId = QStringLiteral("dev-1")) {
        return {&clientToken, peerId, QStringLiteral("AB:CD"), reader(log), [this] { return closed; },
                [this](std::function<void()> ended) { onClosed = std::move(ended); }};
    }

    int clientToken = 0;
    bool closed = false;
    std::function<void()> onClosed;
    std::shared_ptr<DeviceLog> log = std::make_shared<DeviceLog>();
    // Declared before the streams, which are built on it and so are destroyed first.
    PeerStreamProxy proxy;
    PeerStreams streams{proxy, [] { return test::sandboxRoot(); }};
};

TEST_F(PeerStreamsTest, AStreamLivesWhileSomeoneHoldsItAndEndsWithItsDevice) {
    const PeerStream stream = await(streams.open(device(), {QStringLiteral("/Movies/Trip/clip.mp4"), QStringLiteral("clip.mp4"), 20}));
    // The local path lies under the given root and keeps the file's name and its parent folder,
    // here Trip.
    EXPECT_TRUE(stream.path().startsWith(test::sandboxRoot() + QStringLiteral("/peer-streams/")));
    EXPECT_TRUE(stream.path().endsWith(QStringLiteral("/Trip/clip.mp4")));
    const auto url = streams.uriFor(stream.path());
    ASSERT_TRUE(url);
    // Made of the peer id, the remote path and the size, with nothing from the local path or the
    // proxy's id.
    EXPECT_EQ(streams.resumeKey(stream.path()), QStringLiteral("p:dev-1:/Movies/Trip/clip.mp4|20"));

    const auto viewer = streams.hold(stream.path());
    ASSERT_TRUE(viewer);
    stream.release();
    // Releasing twice gives back a single hold. If the second call counted, it would take the
    // viewer's hold and end the stream.
    stream.release();
    EXPECT_TRUE(streams.isStream(stream.path())); // the viewer still holds it
    EXPECT_EQ(exchange(QHostAddress::LocalHost, url->port(), "GET", url->path(QUrl::FullyEncoded).toUtf8()).status, 200);
    // Calling what the hold returned gives it back. It was the last one, so the path and the
    // address both stop working.
    viewer();
    EXPECT_FALSE(streams.isStream(stream.path()));
    EXPECT_EQ(exchange(QHostAddress::LocalHost, url->port(), "GET", url->path(QUrl::FullyEncoded).toUtf8()).status, 404);

    const PeerStream a = await(streams.open(device(), {QStringLiteral("/a.mp3"), QStringLiteral("a.mp3"), 20}));
    const PeerStream b = await(streams.open(device(), {QStringLiteral("/b.mp3"), QStringLiteral("b.mp3"), 20}));
    ASSERT_TRUE(onClosed);
    // Both streams end at once although neither was released: they belong to the same device.
    onClosed();
    EXPECT_FALSE(streams.isStream(a.path()));
    EXPECT_FALSE(streams.isStream(b.path()));
}

TEST_F(PeerStreamsTest, ClosedDevicesAndImpossibleNamesOpenNothing) {
    // An empty peer id does not prevent opening.
    EXPECT_EQ(await(streams.open(device(QString()), {QStringLiteral("/x/a.mp4"), QStringLiteral("a.mp4"), 1}))
                  .path()
                  .isEmpty(),
              false);
    // Without a peer id the key falls back to the device's print, marked with "fp:".
    const PeerStream byPrint = await(streams.open(device(QString()), {QStringLiteral("/y/b.mp4"), QStringLiteral("b.mp4"), 3}));
    EXPECT_EQ(streams.resumeKey(byPrint.path()), QStringLiteral("p:fp:AB:CD:/y/b.mp4|3"));
    // As a file name, ".." would lead out of the folder made for the stream.
    EXPECT_THROW(await(streams.open(device(), {QStringLiteral("/x/.."), QStringLiteral(".."), 1})), FileSystemException);
    // Set only now, after earlier streams were opened, so the refusal below comes from the state
    // at the time of opening.
    closed = true;
    EXPECT_THROW(await(streams.open(device(), {QStringLiteral("/x/a.mp4"), QStringLiteral("a.mp4"), 1})), FileSystemException);
}

} // namespace
