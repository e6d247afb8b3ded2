// What landing a large body off TLS costs the receiving side: Qt's socket on a socket thread
// (landBodyThroughTls) against OpenSSL decrypting straight into the landing buffer
// (landFromChannel), the same sender (an OpenSSL channel on a thread of its own) for both, over
// loopback, rounds in turn (ABAB). The receiver's CPU is the process's less the sender thread's.
//
//   tls_landing_bench [MiB] [rounds]
#include "app/core/http/channel_landing.h"
#include "app/core/http/channel_sending.h"
#include "app/core/http/openssl_tls.h"
#include "app/core/http/self_signed.h"
#include "app/core/http/tls_body_landing.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

using namespace parvolan;
using namespace parvolan::http;

namespace {

// The sender thread's CPU for its file, set before the thread ends.
double lastSenderCpu = 0;

double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

double processCpuSeconds() {
    rusage used{};
    getrusage(RUSAGE_SELF, &used);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(used.ru_utime) + seconds(used.ru_stime);
}

// One connection served by an OpenSSL channel that sends the whole source file.
class Sender {
public:
    Sender(const SelfSignedIdentity& identity, int source, qint64 length) {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof at;
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&at), size);
        ::listen(m_listener, 1);
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&at), &size);
        port = ntohs(at.sin_port);
        m_thread = std::thread([this, &identity, source, length] {
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            TlsChannel channel(TlsContext::server(identity.certPem, identity.keyPem), fd);
            ChannelGate gate;
            TlsStep step;
            while ((step = channel.handshake()) == TlsStep::wantRead || step == TlsStep::wantWrite)
                gate.wait(fd, step == TlsStep::wantRead ? POLLIN : POLLOUT, 5000);
            const double before = threadCpuSeconds();
            if (step == TlsStep::done)
                sendFileThroughChannel(channel, source, 0, length, gate, {10'000, false}, {});
            lastSenderCpu = threadCpuSeconds() - before;
            // Until the receiver closed, so the last bytes are not cut.
            gate.wait(fd, POLLIN, 10'000);
        });
    }
    ~Sender() {
        m_thread.join();
        ::close(m_listener);
    }
    quint16 port = 0;

private:
    int m_listener = -1;
    std::thread m_thread;
};

int connectTo(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    return fd;
}

bool landWithChannel(quint16 port, const QByteArray& pinned, int out, qint64 length) {
    bool whole = false;
    std::thread receiver([&] {
        TlsChannel channel(TlsContext::client(), connectTo(port), [&](const QByteArray& leaf) { return leaf == pinned; });
        ChannelGate gate;
        TlsStep step;
        while ((step = channel.handshake()) == TlsStep::wantRead || step == TlsStep::wantWrite)
            gate.wait(channel.descriptor(), step == TlsStep::wantRead ? POLLIN : POLLOUT, 5000);
        // Approved as the caller does: 8 MiB ahead, in steps of half.
        constexpr qint64 ahead = 8 * 1024 * 1024;
        gate.allow(ahead);
        qint64 landed = 0;
        const ChannelLandingEnd end = landFromChannel(channel, {}, length, out, 0, gate, [&](qint64 bytes) {
            landed += bytes;
            if (gate.allowed() - landed <= ahead / 2)
                gate.allow(landed + ahead);
        });
        whole = end.how == ChannelLandingEnd::How::complete;
    });
    receiver.join();
    return whole;
}

QCoro::Task<bool> landWithQt(quint16 port, QString fingerprint, int out, qint64 length) {
    QSslSocket socket;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates({});
    socket.setSslConfiguration(tls);
    socket.setPeerVerifyMode(QSslSocket::VerifyPeer);
    QObject::connect(&socket, &QSslSocket::sslErrors, &socket, [&](const QList<QSslError>& errors) {
        if (certificateFingerprint(socket.peerCertificate().toDer()) == fingerprint)
            socket.ignoreSslErrors(errors);
    });
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForEncrypted(5000))
        co_return false;
    LandingOptions options;
    const LandingEnd end = co_await landBodyThroughTls(&socket, QByteArray(), length, out, 0, std::move(options));
    co_return end.complete;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
    const int rounds = argc > 2 ? QByteArray(argv[2]).toInt() : 2;
    const qint64 length = mib * 1024 * 1024;
    const SelfSignedIdentity identity = makeSelfSignedIdentity({QStringLiteral("127.0.0.1"), 2048, 1, "1"});
    const QByteArray pinned = QSslCertificate(identity.certPem, QSsl::Pem).toDer();
    QTemporaryDir work;
    // A sparse source: reading it costs next to nothing, so the sender stays ahead.
    const int source = ::open(QFile::encodeName(work.filePath("source")).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (source < 0 || ::ftruncate(source, length) != 0)
        return 1;
    for (int round = 0; round < rounds * 2; ++round) {
        const bool qt = round % 2 == 0;
        const QByteArray target = QFile::encodeName(work.filePath("landed"));
        const int out = ::open(target.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        auto sender = std::make_unique<Sender>(identity, source, length);
        const double cpuBefore = processCpuSeconds();
        QElapsedTimer took;
        took.start();
        const bool whole = qt ? QCoro::waitFor(landWithQt(sender->port, certificateFingerprint(pinned), out, length))
                              : landWithChannel(sender->port, pinned, out, length);
        const double seconds = double(took.nsecsElapsed()) / 1e9;
        ::close(out);
        ::unlink(target.constData());
        // The sender's thread ends once the receiver closed; its time is known after that.
        const double senderCpu = (sender.reset(), lastSenderCpu);
        const double cpu = processCpuSeconds() - cpuBefore;
        const double gib = double(length) / double(1LL << 30);
        std::printf("tls landing %-8s %s: %.2f GiB/s, receiver %.2f s CPU per GiB\n", qt ? "qt" : "openssl",
                    whole ? "whole" : "BROKEN", gib / seconds, (cpu - senderCpu) / gib);
        std::fflush(stdout);
    }
    ::close(source);
    return 0;
}
