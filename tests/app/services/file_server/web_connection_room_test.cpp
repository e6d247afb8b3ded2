// Many idle connections from a handful of addresses leave the web server room for a browser
// from another address and for this computer's own requests. Needs 10.66.0.0/24 on this
// machine (tests/lan/many_addresses.sh gives it a namespace of its own); skipped elsewhere.

#include "tests/app/services/file_server/web_server_fixture.h"

#include <QTcpServer>

#include <sys/resource.h>

#include <memory>
#include <utility>
#include <vector>

namespace parvolan::test {
namespace {

QHostAddress otherMachine(int last) {
    return QHostAddress(QStringLiteral("10.66.0.%1").arg(last));
}

bool holdsOtherMachines() {
    QTcpServer probe;
    return probe.listen(otherMachine(41), 0);
}

using WebConnectionRoomTest = WebServerTest;

TEST_F(WebConnectionRoomTest, ANewAddressAndLoopbackGetInPastAThousandIdleConnections) {
    if (!holdsOtherMachines())
        GTEST_SKIP() << "10.66.0.0/24 is not on this machine (tests/lan/many_addresses.sh adds it)";
    // Both ends of every connection live in this process.
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 8192);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
    ASSERT_GE(files.rlim_cur, rlim_t(4096));

    // 1,100 connections from 40 addresses, each sending one refused request and then idling.
    constexpr int kHeld = 1100;
    // Each one settles once: answered, or turned away. Declared before the sockets, which
    // still report their end while they go.
    std::vector<char> answered(kHeld, 0);
    int settled = 0;
    std::vector<std::unique_ptr<QTcpSocket>> held;
    const QByteArray request = "GET /heartbeat HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n\r\n";
    for (int i = 0; i < kHeld; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        QTcpSocket* const raw = socket.get();
        QObject::connect(raw, &QTcpSocket::connected, [raw, request] { raw->write(request); });
        const auto settle = [&answered, &settled, i] {
            if (!std::exchange(answered[i], 1))
                ++settled;
        };
        QObject::connect(raw, &QTcpSocket::readyRead, [raw, settle] {
            raw->readAll();
            settle();
        });
        QObject::connect(raw, &QTcpSocket::disconnected, settle);
        QObject::connect(raw, &QTcpSocket::errorOccurred, settle);
        raw->bind(otherMachine(1 + i % 40));
        raw->connectToHost(QHostAddress::LocalHost, port);
        held.push_back(std::move(socket));
    }
    ASSERT_TRUE(runUntil([&] { return settled >= kHeld; }, 60'000)) << settled;
    const auto open = std::count_if(held.begin(), held.end(), [](const auto& socket) {
        return socket->state() == QAbstractSocket::ConnectedState;
    });
    EXPECT_GT(open, 800); // the server did take most of them: the room below is kept, not free

    const WebAnswerSeen newcomer =
        askWeb(port, {"GET", "/", {{"Accept", "text/html"}}, {}, true, otherMachine(41)});
    EXPECT_EQ(newcomer.status, 200);
    EXPECT_EQ(newcomer.header("x-velk-access"), "pending");
    EXPECT_EQ(get("/heartbeat").status, 401);
}

} // namespace
} // namespace parvolan::test
