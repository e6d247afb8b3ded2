#pragma once

// TLS spoken by OpenSSL itself on a connection's descriptor. Qt's socket reads the encrypted
// bytes into a buffer of its own, copies them into OpenSSL's memory buffer, decrypts into a third
// and hands out a fourth copy; for a body of GiBs those copies are most of what the receiving
// side spends. Here OpenSSL reads the descriptor and decrypts straight into the caller's buffer,
// and encrypts straight from it. Qt keeps its engine's state to itself, so a connection is this
// engine's from its first handshake byte, or Qt's for good.
//
// A channel is non-blocking and owned by one thread at a time: it may move between threads
// while nobody calls it.

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

struct ssl_ctx_st;
struct ssl_st;

namespace parvolan::http {

// Answers whether the certificate the server presented, as DER, is the one this connection
// trusts. The only check a client makes: no authority is trusted, so a leaf either is the pinned
// one or the handshake fails.
using LeafCheck = std::function<bool(const QByteArray& leafDer)>;

// Settings shared by the connections of one side: the versions and suites of tls_policy.h, and
// for a server its identity.
class TlsContext {
public:
    // A server presenting `certPem` with `keyPem` (PEM, the key unencrypted), asking the client
    // for no certificate. Throws std::runtime_error when either cannot be used or they do not
    // belong together.
    static std::shared_ptr<TlsContext> server(const QByteArray& certPem, const QByteArray& keyPem);
    // A client that trusts no authority and decides on the leaf with each channel's LeafCheck.
    static std::shared_ptr<TlsContext> client();

    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    bool isServer() const { return m_server; }
    ssl_ctx_st* handle() const { return m_context; }

private:
    TlsContext(ssl_ctx_st* context, bool server)
        : m_context(context)
        , m_server(server) {}

    ssl_ctx_st* m_context;
    bool m_server;
};

// What a call on a channel came to. `wantRead`/`wantWrite`: nothing more can happen until the
// descriptor is readable/writable; call again then (a write with the same bytes, or more).
enum class TlsStep { done, wantRead, wantWrite, closed, failed };

struct TlsIo {
    TlsStep step = TlsStep::done;
    qint64 bytes = 0; // moved by this call, when `done`
};

struct TlsOutgoing;

// One TLS connection on a connected stream socket.
class TlsChannel {
public:
    // Takes `descriptor` (made non-blocking here, closed with the channel). A client channel
    // needs `check`; `serverName` goes out as the server's name unless it is an address, which
    // the protocol does not let be named.
    TlsChannel(std::shared_ptr<TlsContext> context, int descriptor, LeafCheck check = {}, const QString& serverName = {});
    ~TlsChannel();
    TlsChannel(const TlsChannel&) = delete;
    TlsChannel& operator=(const TlsChannel&) = delete;

    // Moves the handshake on; `done` once both sides agreed on keys and, on a client, the leaf
    // passed its check. `failed` for good on any refusal.
    TlsStep handshake();
    bool encrypted() const { return m_encrypted; }

    // Decrypts up to `max` bytes into `into`. `closed`: the other side ended the connection,
    // cleanly or not (failure() tells which was not clean).
    TlsIo read(char* into, qint64 max);
    // Encrypts from `from`: `bytes` is how many went, possibly fewer than `length`. After
    // `wantWrite`, call again with the same first bytes, from wherever they are now.
    TlsIo write(const char* from, qint64 length);
    // For a long run of writes (a file's body): the records are gathered here and handed to the
    // system `limit` bytes at a time instead of one 16 KiB record per call. Each call to the
    // system also moves the packets on to the other side, and on a paced connection it may set a
    // timer: per record, that cost more than the encryption. While gathering, a write that is done
    // may still wait here: flush() hands it on. `limit` 0 ends the gathering and drops what was
    // not handed on: flush first to keep it.
    void gatherWrites(qint64 limit);
    // Hands what is gathered to the system: done once nothing waits here, wantWrite while the
    // socket is full, failed when the connection cannot take it.
    TlsStep flush();
    qint64 gathered() const;

    // Bytes waiting in the engine, readable without the descriptor being readable: the decrypted
    // ones, or 1 while only records read ahead and not yet decrypted wait.
    qint64 pending() const;
    // Says goodbye (close_notify) without waiting for the other side's: done once it is out,
    // wantWrite while the socket is full (call again when it has room: a descriptor closed
    // before then ends the connection as a cut, not a goodbye), failed when it cannot go.
    TlsStep closeNotify();

    // The leaf the other side presented, as DER; empty when none (or not yet).
    QByteArray peerLeafDer() const;
    // The negotiated protocol and suite, for logs and tests ("TLSv1.3", "TLS_AES_128_GCM_SHA256").
    QString protocol() const;
    QString suite() const;
    // Why the last call failed, in OpenSSL's words; empty after a clean end.
    QString failure() const { return m_failure; }
    int descriptor() const { return m_descriptor; }

    // For the certificate callback.
    bool leafTrusted(const QByteArray& leafDer) const { return m_check && m_check(leafDer); }

private:
    TlsStep settle(int result, const char* doing);

    std::shared_ptr<TlsContext> m_context;
    ssl_st* m_ssl = nullptr;
    int m_descriptor;
    // The descriptor's writer and what it gathered (gatherWrites), which OpenSSL writes through.
    std::unique_ptr<TlsOutgoing> m_outgoing;
    LeafCheck m_check;
    QString m_failure;
    bool m_encrypted = false;
};

} // namespace parvolan::http
