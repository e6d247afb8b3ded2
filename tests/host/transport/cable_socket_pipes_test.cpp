#include "host/transport/cable_socket_pipes.h"

#include "tests/host/transport/cable_peer.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <thread>
#include <vector>

using namespace parvolan::cable;
using namespace parvolan::cable::testing;

TEST(CableSocketPipesTest, AGatheringWriteSendsEveryPieceInOrder) {
    auto [writing, reading] = socketPair();
    // More pieces than one call of the system takes, some of them empty.
    std::vector<QByteArray> pieces;
    QByteArray expected;
    for (int i = 0; i < 3000; ++i) {
        pieces.push_back(QByteArray(i % 7 == 0 ? 0 : 1 + (i * 37) % 3000, char('a' + i % 26)));
        expected += pieces.back();
    }
    const std::vector<QByteArrayView> views(pieces.begin(), pieces.end());
    QByteArray got;
    std::thread reader([&, fd = reading, total = expected.size()] { got = readBytes(fd, total); });
    EXPECT_NO_THROW(socketGatherPipe(writing)(views));
    ::shutdown(writing, SHUT_WR);
    reader.join();
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    ::close(writing);
    ::close(reading);
}

TEST(CableSocketPipesTest, AReadHandedOutIsNeverReadIntoAgainWhileItIsHeld) {
    auto [writing, reading] = socketPair();
    QByteArray sent;
    for (int i = 0; i < 200; ++i)
        sent += QByteArray(50'000, char('a' + i % 26));
    std::thread writer([&, fd = writing] { writeAll(fd, sent); });
    const CableMux::ReadPipe read = socketReadPipe(reading, QStringLiteral("closed"));
    // Every third read is kept to the end, as a slow reader of a stream keeps its bytes; the
    // others are let go at once, so their buffers are read into again. A read handed out must
    // own its bytes (a view into a buffer used again would change under its holder).
    std::vector<std::pair<qsizetype, QByteArray>> held;
    qsizetype at = 0;
    for (int i = 0; at < sent.size(); ++i) {
        const QByteArray chunk = read();
        ASSERT_TRUE(QByteArrayView(chunk) == QByteArrayView(sent).sliced(at, chunk.size())) << at;
        if (i % 3 == 0)
            held.emplace_back(at, chunk);
        at += chunk.size();
    }
    writer.join();
    for (const auto& [offset, chunk] : held)
        EXPECT_TRUE(QByteArrayView(chunk) == QByteArrayView(sent).sliced(offset, chunk.size())) << offset;
    ::close(writing);
    ::close(reading);
}
