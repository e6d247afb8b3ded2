#include "app/services/cast/dlna_http.h"

#include "tests/support/test_env.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace parvolan {
namespace {

using test::await;

// A server that answers every request with the same raw bytes and then keeps the connection
// open, as a renderer that declares or sends more than it should.
class RawAnswers {
public:
    explicit RawAnswers(QByteArray answer) : m_answer(std::move(answer)) {
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost));
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                m_sockets.emplace_back(socket);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    socket->readAll();
                    if (socket->property("answered").toBool())
                        return;
                    socket->setProperty("answered", true);
                    socket->write(m_answer);
                });
            }
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/description.xml").arg(m_server.serverPort())); }

private:
    QByteArray m_answer;
    QTcpServer m_server;
    std::vector<std::unique_ptr<QTcpSocket>> m_sockets;
};

QByteArray withLength(qint64 declared, const QByteArray& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " + QByteArray::number(declared) + "\r\n\r\n" + body;
}

QByteArray chunked(const QByteArray& body) {
    QByteArray out = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (qsizetype at = 0; at < body.size(); at += 60'000) {
        const QByteArray piece = body.mid(at, 60'000);
        out += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
    }
    return out + "0\r\n\r\n";
}

// The body limit holds for answers that declare their length and for those that do not; an
// answer that declares more than the limit is refused at its head, without waiting for the
// body's time limit or taking a byte of it.
TEST(DlnaFetchTest, TakesAnswersUpToTheLimitAndRefusesLargerOnes) {
    const QByteArray full(qsizetype(kDlnaBodyLimit), 'x');
    struct Case {
        const char* name;
        QByteArray answer;
        std::optional<qsizetype> taken;
    };
    const Case cases[] = {
        {"small", withLength(5, "hello"), 5},
        {"exactly the limit", withLength(kDlnaBodyLimit, full), kDlnaBodyLimit},
        {"exactly the limit, chunked", chunked(full), kDlnaBodyLimit},
        {"one byte over", withLength(kDlnaBodyLimit + 1, full + 'x'), std::nullopt},
        {"one byte over, chunked", chunked(full + 'x'), std::nullopt},
        {"many times over, chunked", chunked(QByteArray(qsizetype(8 * kDlnaBodyLimit), 'y')), std::nullopt},
        {"declares 200 MB and sends a little", withLength(200'000'000, "<root>"), std::nullopt},
    };
    auto client = makeDlnaClient();
    for (const Case& c : cases) {
        RawAnswers server(c.answer);
        QElapsedTimer took;
        took.start();
        const auto answer = await(dlnaFetch(client.get(), server.url(), "GET", {}, {}, {}, Millis(30'000), Millis(30'000)));
        ASSERT_EQ(answer.has_value(), c.taken.has_value()) << c.name;
        if (answer) {
            EXPECT_EQ(answer->status, 200) << c.name;
            EXPECT_EQ(answer->body.size(), *c.taken) << c.name;
        }
        EXPECT_LT(took.elapsed(), 20'000) << c.name << ": ended by the limit, not by the clock";
    }
}

} // namespace
} // namespace parvolan
