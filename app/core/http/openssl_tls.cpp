#include "app/core/http/openssl_tls.h"

#include "app/core/http/tls_policy.h"

#include <QHostAddress>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace parvolan::http {

namespace {

// What one read of the descriptor may take: two full records. Before each record it decrypts,
// OpenSSL moves every byte still waiting in this buffer to its front (to align the payload), so
// the bytes of a buffer of k records are moved (k - 1) / 2 times over on average: at four records
// that copying cost more than the reads it saved. The system seldom holds more than two records
// at a read anyway, so two take nearly as few reads and move at most one record per record.
constexpr size_t kReadAhead = 2 * (16 * 1024 + 256);

} // namespace

// The descriptor and, while a channel gathers its writes, the encrypted bytes not yet handed to
// the system: gathered[at, size).
struct TlsOutgoing {
    int descriptor = -1;
    size_t limit = 0;
    std::vector<char> gathered;
    size_t at = 0;

    size_t waiting() const { return gathered.size() - at; }
    void keep(const char* data, size_t length) {
        if (at > 0) {
            gathered.erase(gathered.begin(), gathered.begin() + std::ptrdiff_t(at));
            at = 0;
        }
        gathered.insert(gathered.end(), data, data + length);
    }
    void taken(size_t bytes) {
        at += bytes;
        if (at == gathered.size()) {
            gathered.clear();
            at = 0;
        }
    }
};

namespace {

// Sends `first` and then `second` in one call to the system; the bytes it took, or -1 (errno).
// OpenSSL's own socket writer uses write(), which raises SIGPIPE when the other side has gone,
// and that signal ends the process: this sends with MSG_NOSIGNAL.
ssize_t sendInOne(int descriptor, const char* first, size_t firstLength, const char* second, size_t secondLength) {
    iovec parts[2] = {{const_cast<char*>(first), firstLength}, {const_cast<char*>(second), secondLength}};
    msghdr message{};
    message.msg_iov = firstLength > 0 ? parts : parts + 1;
    message.msg_iovlen = firstLength > 0 ? 2 : 1;
    for (;;) {
        const ssize_t sent = ::sendmsg(descriptor, &message, MSG_NOSIGNAL);
        if (sent >= 0 || errno != EINTR)
            return sent;
    }
}

bool wouldBlock() {
    return errno == EAGAIN || errno == EWOULDBLOCK;
}

TlsOutgoing& outgoingOf(BIO* bio) {
    return *static_cast<TlsOutgoing*>(BIO_get_data(bio));
}

int descriptorOf(BIO* bio) {
    return outgoingOf(bio).descriptor;
}

// Does what OpenSSL's socket writer does (the system's call, and "try again" when the socket
// would block), or while gathering keeps the bytes until `limit` of them wait.
int bioWrite(BIO* bio, const char* data, int length) {
    BIO_clear_retry_flags(bio);
    TlsOutgoing& out = outgoingOf(bio);
    if (out.limit == 0) {
        const ssize_t sent = sendInOne(out.descriptor, nullptr, 0, data, size_t(length));
        if (sent >= 0)
            return int(sent);
        if (wouldBlock())
            BIO_set_retry_write(bio);
        return -1;
    }
    if (out.waiting() + size_t(length) <= out.limit) {
        out.keep(data, size_t(length));
        return length;
    }
    // Full: what waits goes out with these bytes in one call, and what the system did not take
    // waits for the next.
    const size_t waited = out.waiting();
    const ssize_t sent = sendInOne(out.descriptor, out.gathered.data() + out.at, waited, data, size_t(length));
    if (sent < 0 && !wouldBlock())
        return -1;
    size_t took = 0; // of `data`
    if (sent > 0) {
        out.taken(std::min(size_t(sent), waited));
        took = size_t(sent) > waited ? size_t(sent) - waited : 0;
    }
    const size_t kept = std::min(size_t(length) - took, out.limit - out.waiting());
    out.keep(data + took, kept);
    if (took + kept == 0) {
        BIO_set_retry_write(bio);
        return -1;
    }
    return int(took + kept);
}

int bioRead(BIO* bio, char* data, int length) {
    BIO_clear_retry_flags(bio);
    for (;;) {
        const ssize_t got = ::recv(descriptorOf(bio), data, size_t(length), 0);
        if (got >= 0)
            return int(got);
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            BIO_set_retry_read(bio);
        return -1;
    }
}

long bioControl(BIO* bio, int command, long, void*) {
    TlsOutgoing& out = outgoingOf(bio);
    switch (command) {
    case BIO_CTRL_WPENDING:
        return long(out.waiting());
    case BIO_CTRL_FLUSH:
        // OpenSSL flushes after messages of its own (a handshake's, a goodbye): what is gathered
        // goes as far as the socket takes it, and the rest asks to be tried again.
        BIO_clear_retry_flags(bio);
        while (out.waiting() > 0) {
            const ssize_t sent = sendInOne(out.descriptor, nullptr, 0, out.gathered.data() + out.at, out.waiting());
            if (sent < 0) {
                if (wouldBlock())
                    BIO_set_retry_write(bio);
                return 0;
            }
            out.taken(size_t(sent));
        }
        return 1;
    default:
        return 0;
    }
}

const BIO_METHOD* descriptorMethod() {
    // Made once and kept for the life of the process, as OpenSSL's own methods are.
    static BIO_METHOD* const method = [] {
        BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "parvolan descriptor");
        if (!made)
            throw std::runtime_error("OpenSSL cannot make a BIO method");
        BIO_meth_set_write(made, bioWrite);
        BIO_meth_set_read(made, bioRead);
        BIO_meth_set_ctrl(made, bioControl);
        return made;
    }();
    return method;
}

QString openSslErrors() {
    QString text;
    while (const unsigned long code = ERR_get_error()) {
        char line[256];
        ERR_error_string_n(code, line, sizeof line);
        if (!text.isEmpty())
            text += QStringLiteral("; ");
        text += QString::fromLatin1(line);
    }
    return text;
}

[[noreturn]] void failWith(const char* what) {
    const QString why = openSslErrors();
    throw std::runtime_error(std::string(what) + (why.isEmpty() ? "" : ": " + why.toStdString()));
}

QByteArray derOf(X509* certificate) {
    const int size = i2d_X509(certificate, nullptr);
    if (size <= 0)
        return {};
    QByteArray der(size, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(der.data());
    return i2d_X509(certificate, &out) == size ? der : QByteArray();
}

// Replaces the building and checking of a chain: with no authority trusted, a chain could only
// fail, and the one question is whether the leaf is the pinned certificate. That the server holds
// its key is proven by its signature in the handshake, which this does not replace.
int checkLeaf(X509_STORE_CTX* store, void*) {
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    const auto* channel = ssl ? static_cast<const TlsChannel*>(SSL_get_app_data(ssl)) : nullptr;
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    bool trusted = false;
    if (channel && leaf) {
        const QByteArray der = derOf(leaf);
        try {
            trusted = !der.isEmpty() && channel->leafTrusted(der);
        } catch (...) {
            trusted = false; // nothing may leave through OpenSSL's frames; a check that failed refuses
        }
    }
    if (!trusted)
        X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
    return trusted ? 1 : 0;
}

SSL_CTX* newContext(bool server) {
    SSL_CTX* context = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
    if (!context)
        failWith("OpenSSL cannot make a TLS context");
    QByteArray tls12;
    QByteArray tls13;
    for (const char* suite : strongTlsSuites()) {
        QByteArray& list = QByteArray(suite).startsWith("TLS_") ? tls13 : tls12;
        if (!list.isEmpty())
            list += ':';
        list += suite;
    }
    const bool narrowed = SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) == 1 &&
                          SSL_CTX_set_cipher_list(context, tls12.constData()) == 1 &&
                          SSL_CTX_set_ciphersuites(context, tls13.constData()) == 1;
    if (!narrowed) {
        SSL_CTX_free(context);
        failWith("OpenSSL refuses the TLS versions or suites");
    }
    // The server's order of suites wins (AES-GCM first); no compression (CRIME); no
    // renegotiation, which nothing here uses and which has been a source of attacks.
    SSL_CTX_set_options(context, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    // A write may take part of what it is given, and be called again from wherever the bytes
    // that did not go now sit: a ring of file pieces moves.
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // Reads take what the system holds, up to two records at a time, instead of a record's header
    // and then its body: half the trips into the system for a large body.
    SSL_CTX_set_read_ahead(context, 1);
    SSL_CTX_set_default_read_buffer_len(context, kReadAhead);
    return context;
}

} // namespace

std::shared_ptr<TlsContext> TlsContext::server(const QByteArray& certPem, const QByteArray& keyPem) {
    SSL_CTX* context = newContext(true);
    std::shared_ptr<TlsContext> made(new TlsContext(context, true));
    const auto read = [](const QByteArray& pem) {
        return BIO_new_mem_buf(pem.constData(), int(pem.size()));
    };
    BIO* certText = read(certPem);
    X509* certificate = certText ? PEM_read_bio_X509(certText, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(certText);
    BIO* keyText = read(keyPem);
    // No passphrase callback: an encrypted key is refused, not asked for on a terminal.
    EVP_PKEY* key = keyText ? PEM_read_bio_PrivateKey(keyText, nullptr, [](char*, int, int, void*) { return 0; }, nullptr)
                            : nullptr;
    BIO_free(keyText);
    const bool usable = certificate && key && SSL_CTX_use_certificate(context, certificate) == 1 &&
                        SSL_CTX_use_PrivateKey(context, key) == 1 && SSL_CTX_check_private_key(context) == 1;
    X509_free(certificate);
    EVP_PKEY_free(key);
    if (!usable)
        failWith("The TLS identity cannot be used");
    // The client proves itself inside the requests, never with a certificate.
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    return made;
}

std::shared_ptr<TlsContext> TlsContext::client() {
    SSL_CTX* context = newContext(false);
    std::shared_ptr<TlsContext> made(new TlsContext(context, false));
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(context, checkLeaf, nullptr);
    return made;
}

TlsContext::~TlsContext() {
    SSL_CTX_free(m_context);
}

TlsChannel::TlsChannel(std::shared_ptr<TlsContext> context, int descriptor, LeafCheck check, const QString& serverName)
    : m_context(std::move(context))
    , m_descriptor(descriptor)
    , m_check(std::move(check)) {
    const int flags = ::fcntl(m_descriptor, F_GETFL);
    if (flags < 0 || ::fcntl(m_descriptor, F_SETFL, flags | O_NONBLOCK) < 0) {
        ::close(m_descriptor);
        throw std::runtime_error("The connection cannot be made non-blocking");
    }
    m_ssl = SSL_new(m_context->handle());
    BIO* bio = m_ssl ? BIO_new(descriptorMethod()) : nullptr;
    if (!bio) {
        SSL_free(m_ssl);
        ::close(m_descriptor);
        failWith("OpenSSL cannot make a TLS connection");
    }
    m_outgoing = std::make_unique<TlsOutgoing>();
    m_outgoing->descriptor = m_descriptor;
    BIO_set_data(bio, m_outgoing.get());
    BIO_set_init(bio, 1);
    SSL_set_bio(m_ssl, bio, bio);
    SSL_set_app_data(m_ssl, this);
    if (m_context->isServer()) {
        SSL_set_accept_state(m_ssl);
    } else {
        SSL_set_connect_state(m_ssl);
        // A name goes out only when it is one: an address is not allowed there.
        const QByteArray name = serverName.toUtf8();
        if (!name.isEmpty() && QHostAddress(serverName).isNull())
            SSL_set_tlsext_host_name(m_ssl, name.constData());
    }
}

TlsChannel::~TlsChannel() {
    SSL_free(m_ssl);
    ::close(m_descriptor);
}

TlsStep TlsChannel::settle(int result, const char* doing) {
    const int systemError = errno;
    const int error = SSL_get_error(m_ssl, result);
    switch (error) {
    case SSL_ERROR_NONE:
        return TlsStep::done;
    case SSL_ERROR_WANT_READ:
        return TlsStep::wantRead;
    case SSL_ERROR_WANT_WRITE:
        return TlsStep::wantWrite;
    case SSL_ERROR_ZERO_RETURN:
        m_failure.clear();
        return TlsStep::closed;
    case SSL_ERROR_SYSCALL: {
        const QString queued = openSslErrors();
        m_failure = QStringLiteral("%1: %2").arg(QLatin1String(doing),
                                                 queued.isEmpty() ? QString::fromLocal8Bit(strerror(systemError)) : queued);
        const bool gone = systemError == 0 || systemError == ECONNRESET || systemError == EPIPE;
        return gone ? TlsStep::closed : TlsStep::failed;
    }
    default: {
        const unsigned long first = ERR_peek_error();
        m_failure = QStringLiteral("%1: %2").arg(QLatin1String(doing), openSslErrors());
        // A connection cut without a goodbye is an end, but not a clean one: failure() says so.
        const bool cut = ERR_GET_LIB(first) == ERR_LIB_SSL && ERR_GET_REASON(first) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
        return cut ? TlsStep::closed : TlsStep::failed;
    }
    }
}

TlsStep TlsChannel::handshake() {
    if (m_encrypted)
        return TlsStep::done;
    ERR_clear_error();
    const int result = SSL_do_handshake(m_ssl);
    TlsStep step = result == 1 ? TlsStep::done : settle(result, "handshake");
    // A handshake the other side walked away from never completes.
    if (step == TlsStep::closed) {
        if (m_failure.isEmpty())
            m_failure = QStringLiteral("handshake: the connection closed");
        step = TlsStep::failed;
    }
    if (step == TlsStep::done) {
        // Refused leaves already failed above; a client with no leaf at all is refused here.
        if (!m_context->isServer() && peerLeafDer().isEmpty()) {
            m_failure = QStringLiteral("handshake: the server presented no certificate");
            return TlsStep::failed;
        }
        m_encrypted = true;
    }
    return step;
}

TlsIo TlsChannel::read(char* into, qint64 max) {
    ERR_clear_error();
    size_t got = 0;
    const int result = SSL_read_ex(m_ssl, into, size_t(std::min<qint64>(max, INT_MAX)), &got);
    if (result == 1)
        return {TlsStep::done, qint64(got)};
    return {settle(result, "read"), 0};
}

TlsIo TlsChannel::write(const char* from, qint64 length) {
    ERR_clear_error();
    size_t went = 0;
    const int result = SSL_write_ex(m_ssl, from, size_t(std::min<qint64>(length, INT_MAX)), &went);
    if (result == 1)
        return {TlsStep::done, qint64(went)};
    const TlsStep step = settle(result, "write");
    // Writing to a connection that ended is a failure to deliver, never a clean end.
    return {step == TlsStep::closed ? TlsStep::failed : step, 0};
}

void TlsChannel::gatherWrites(qint64 limit) {
    TlsOutgoing& out = *m_outgoing;
    out.limit = size_t(std::max<qint64>(0, limit));
    if (out.limit == 0) {
        out.gathered = {};
        out.at = 0;
    } else {
        out.gathered.reserve(out.limit);
    }
}

TlsStep TlsChannel::flush() {
    TlsOutgoing& out = *m_outgoing;
    while (out.waiting() > 0) {
        const ssize_t sent = sendInOne(m_descriptor, nullptr, 0, out.gathered.data() + out.at, out.waiting());
        if (sent < 0) {
            if (wouldBlock())
                return TlsStep::wantWrite;
            m_failure = QStringLiteral("write: %1").arg(QString::fromLocal8Bit(strerror(errno)));
            return TlsStep::failed;
        }
        out.taken(size_t(sent));
    }
    return TlsStep::done;
}

qint64 TlsChannel::gathered() const {
    return qint64(m_outgoing->waiting());
}

qint64 TlsChannel::pending() const {
    // Records read ahead and not yet decrypted wait in the engine too, unseen by the descriptor.
    const int decrypted = SSL_pending(m_ssl);
    return decrypted > 0 ? decrypted : (SSL_has_pending(m_ssl) ? 1 : 0);
}

TlsStep TlsChannel::closeNotify() {
    ERR_clear_error();
    // 0 says ours went out and theirs has not come, which is all a goodbye here waits for.
    const int result = SSL_shutdown(m_ssl);
    const TlsStep step = result >= 0 ? TlsStep::done : settle(result, "goodbye");
    ERR_clear_error();
    return step == TlsStep::closed ? TlsStep::failed : step;
}

QByteArray TlsChannel::peerLeafDer() const {
    X509* leaf = SSL_get1_peer_certificate(m_ssl);
    if (!leaf)
        return {};
    const QByteArray der = derOf(leaf);
    X509_free(leaf);
    return der;
}

QString TlsChannel::protocol() const {
    return QString::fromLatin1(SSL_get_version(m_ssl));
}

QString TlsChannel::suite() const {
    const SSL_CIPHER* cipher = SSL_get_current_cipher(m_ssl);
    return cipher ? QString::fromLatin1(SSL_CIPHER_get_name(cipher)) : QString();
}

} // namespace parvolan::http
