#pragma once

// A device's server as a peer client sees it, a paired client of it, and what the client's
// tests read of the failures they get.

#include "app/core/http/http_server.h"
#include "app/core/http/self_signed.h"
#include "app/services/peer/common/peer_pairing_codes.h"
#include "app/services/peer/client/remote_reads.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/server/secure_peer_service.h"
#include "app/services/peer/common/peer_error_text.h"
#include "tests/support/test_env.h"
#include "tests/support/tls_test_server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>

#include <gtest/gtest.h>

namespace parvolan::test::peer_client {

using namespace std::chrono_literals;

inline const SelfSignedIdentity& identityA() {
    static const SelfSignedIdentity identity = makeSelfSignedIdentity({QStringLiteral("peer a"), 2048, 3650, "1"});
    return identity;
}
inline const SelfSignedIdentity& identityB() {
    static const SelfSignedIdentity identity = makeSelfSignedIdentity({QStringLiteral("peer b"), 2048, 3650, "2"});
    return identity;
}

inline const QString kCode = QString(64, QLatin1Char('c'));
inline const QString kPeerId = QStringLiteral("0123456789abcdef0123456789abcdef");

// What the fake device saw of one request.
struct Seen {
    QByteArray method;
    QString path;
    QHash<QByteArray, QByteArray> headers;
    QJsonObject body;
};

// What the fake device answers.
struct Answer {
    Answer(int status = 200, QJsonObject body = {}, QList<QPair<QByteArray, QByteArray>> headers = {},
           QByteArray raw = {})
        : status(status)
        , body(std::move(body))
        , headers(std::move(headers))
        , raw(std::move(raw)) {}
    int status;
    QJsonObject body;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray raw; // sent instead of the JSON body when set
};

// Another device's server as far as a client can tell: TLS with a given certificate, and an
// answer for each request that the test decides.
class FakePeer {
public:
    explicit FakePeer(const SelfSignedIdentity& identity, QHostAddress address = QHostAddress::LocalHost) {
        QSslConfiguration tls = serverTlsOf(identity);
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        http::ServerOptions options;
        options.address = address;
        options.tls = tls;
        m_server = std::make_unique<http::Server>(
            options, [this](http::Request& request, http::Response& response) { return handle(request, response); });
        EXPECT_TRUE(m_server->start());
    }
    ~FakePeer() { m_server->stop(true); }

    quint16 port() const { return m_server->serverPort(); }
    QString base() const { return QStringLiteral("https://127.0.0.1:%1/").arg(port()); }

    std::function<Answer(const Seen&)> answer = [](const Seen&) { return Answer{}; };
    QList<Seen> seen;
    // When set, answers wait for it.
    std::optional<toolkit::Completer<void>> hold;
    QString holdPath; // empty: every path waits

private:
    QCoro::Task<void> handle(http::Request& request, http::Response& response) {
        Seen one;
        one.method = request.method();
        one.path = request.path();
        for (const QByteArray name : {"authorization", "x-velk-op", "x-velk-features", "x-velk-for", "content-type"}) {
            if (request.hasHeader(name))
                one.headers.insert(name, request.header(name));
        }
        const QByteArray body = co_await request.readAll(1 << 20, 5000ms);
        one.body = QJsonDocument::fromJson(body).object();
        seen.append(one);
        if (hold && (holdPath.isEmpty() || holdPath == one.path)) {
            const toolkit::Completer<void> wait = *hold;
            co_await wait;
        }
        const Answer out = answer(one);
        for (const auto& [name, value] : out.headers)
            response.setHeader(name, value);
        const QByteArray bytes = out.raw.isNull() ? QJsonDocument(out.body).toJson(QJsonDocument::Compact) : out.raw;
        co_await response.send(out.status, "application/json", bytes);
    }

    std::unique_ptr<http::Server> m_server;
};

inline QString inviteLink(quint16 port, const QString& fingerprint) {
    return QStringLiteral("https://127.0.0.1:%1/velk-peer#fp=%2&code=%3").arg(port).arg(fingerprint, kCode);
}

// Runs a task and answers the failure it ended with (null when it succeeded).
template <typename T> std::exception_ptr failureOf(QCoro::Task<T>&& task) {
    try {
        await(std::move(task));
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

template <typename E> const E* as(const std::exception_ptr& failure, std::unique_ptr<E>& keep) {
    try {
        std::rethrow_exception(failure);
    } catch (const E& e) {
        keep = std::make_unique<E>(e);
    } catch (...) {
    }
    return keep.get();
}

inline int statusOf(const std::exception_ptr& failure) {
    std::unique_ptr<PeerRequestException> kept;
    const auto* request = as<PeerRequestException>(failure, kept);
    return request ? request->status() : -1;
}

inline QString messageOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const PeerRequestException& e) {
        return e.message();
    } catch (const PeerAccessException& e) {
        return e.message();
    } catch (const FileSystemException& e) {
        return e.message();
    } catch (const PeerFormatException& e) {
        return e.message();
    } catch (const PeerNetworkException& e) {
        return e.message();
    } catch (...) {
    }
    return {};
}

// Starts a GET without waiting for it; `out` holds the answer once it came.
inline void startJson(SecurePeerClient& client, QString path, std::optional<QJsonObject>& out) {
    [](SecurePeerClient& c, QString p, std::optional<QJsonObject>& answer) -> QCoro::Task<void> {
        answer = co_await c.json(p);
    }(client, std::move(path), out);
}

// Starts a "/list" call that records how it ended, for calls that are meant to fail.
inline void startListCall(SecurePeerClient& client, std::exception_ptr& failure, bool& ended) {
    [](SecurePeerClient& c, std::exception_ptr& out, bool& done) -> QCoro::Task<void> {
        try {
            const QString path = QStringLiteral("/list");
            co_await c.json(path);
        } catch (...) {
            out = std::current_exception();
        }
        done = true;
    }(client, failure, ended);
}

// A free loopback port that nothing listens on.
inline quint16 deadPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

class PeerClientTest : public ::testing::Test {
protected:
    // A client of `peer` that has paired: it holds a token, and the peer announces `features`.
    std::unique_ptr<SecurePeerClient> pairedClient(FakePeer& peer, QStringList features = {}) {
        auto client = std::make_unique<SecurePeerClient>(inviteLink(peer.port(), fingerprintOf(identityA())), options());
        peer.answer = [features](const Seen&) {
            return Answer{200,
                          {{"token", "t0ken"}, {"id", kPeerId}, {"permission", "read"},
                           {"platform", "linux"}, {"features", QJsonArray::fromStringList(features)}}};
        };
        await(client->pair(QStringLiteral("Desk"), QString(32, QLatin1Char('a'))));
        peer.seen.clear();
        return client;
    }
    SecurePeerClient::Options options() {
        SecurePeerClient::Options out;
        out.nowMs = [this] { return m_nowMs; };
        out.words = m_words;
        return out;
    }

    qint64 m_nowMs = 1'000'000;
    // What this side announces: whatever its parts declared.
    std::shared_ptr<PeerWords> m_words = [] {
        auto words = std::make_shared<PeerWords>();
        words->declare(nullptr, {QStringLiteral("relay"), QStringLiteral("inbox")});
        return words;
    }();
};

} // namespace parvolan::test::peer_client
