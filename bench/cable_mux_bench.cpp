// One stream through two cable multiplexers joined by a loopback TCP connection, against the same
// bytes copied over a plain loopback TCP connection: once between two threads that write into and
// read from the stream itself (the multiplexers over one socket), once from a loopback port to the
// phone's local connection (what an application sees: three sockets); then the multiplexer's own
// bench line.
//   cable_mux_bench [MiB] [runs]     (default 2048 MiB, 3 runs; medians are printed)

#include "host/transport/cable_mux.h"
#include "host/transport/cable_socket_pipes.h"
#include "host/transport/cable_stream.h"

#include <QCoreApplication>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

using namespace parvolan::cable;
using Clock = std::chrono::steady_clock;

namespace {

// A connected pair of loopback TCP sockets.
std::pair<int, int> tcpPair() {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 1) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("listen");
        std::exit(1);
    }
    const int a = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(a, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("connect");
        std::exit(1);
    }
    const int b = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    const int one = 1;
    ::setsockopt(a, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(b, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return {a, b};
}

void writeBytes(int fd, std::uint64_t bytes) {
    static const std::vector<char> block(1 << 20, 'c');
    while (bytes > 0) {
        const std::size_t want = std::size_t(std::min<std::uint64_t>(bytes, block.size()));
        const ssize_t n = ::send(fd, block.data(), want, MSG_NOSIGNAL);
        if (n <= 0) {
            std::perror("write");
            std::exit(1);
        }
        bytes -= std::uint64_t(n);
    }
    ::shutdown(fd, SHUT_WR);
}

std::uint64_t readAll(int fd) {
    std::vector<char> buffer(1 << 20);
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n <= 0)
            return total;
        total += std::uint64_t(n);
    }
}

double secondsOf(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A run's rate in MiB/s; a run that lost bytes ends the bench.
double rateOf(const char* run, std::uint64_t got, std::uint64_t bytes, Clock::duration took) {
    if (got != bytes) {
        std::fprintf(stderr, "%s: %llu of %llu bytes\n", run, (unsigned long long)got, (unsigned long long)bytes);
        std::exit(1);
    }
    return double(bytes) / 1048576.0 / secondsOf(took);
}

double rawRun(std::uint64_t bytes) {
    auto [a, b] = tcpPair();
    const auto start = Clock::now();
    std::thread writer([fd = a, bytes] { writeBytes(fd, bytes); });
    const std::uint64_t got = readAll(b);
    const auto took = Clock::now() - start;
    writer.join();
    ::close(a);
    ::close(b);
    return rateOf("raw", got, bytes, took);
}

// Copies one socket into another until its end.
void relay(int from, int to) {
    std::vector<char> buffer(65'536);
    for (;;) {
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n <= 0)
            break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::send(to, buffer.data() + done, std::size_t(n - done), MSG_NOSIGNAL);
            if (w <= 0)
                return;
            done += w;
        }
    }
    ::shutdown(to, SHUT_WR);
}

// The same three sockets as the cable's stream (local pair, loopback TCP, local pair) joined by
// two threads that copy, with no frames, queues or credit.
double relayRun(std::uint64_t bytes) {
    int in[2], out[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in);
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, out);
    auto [a, b] = tcpPair();
    const auto start = Clock::now();
    std::thread writer([fd = in[0], bytes] { writeBytes(fd, bytes); });
    std::thread there([from = in[1], to = a] { relay(from, to); });
    std::thread back([from = b, to = out[0]] { relay(from, to); });
    const std::uint64_t got = readAll(out[1]);
    const auto took = Clock::now() - start;
    writer.join();
    there.join();
    back.join();
    for (int fd : {in[0], in[1], out[0], out[1], a, b})
        ::close(fd);
    return rateOf("relay", got, bytes, took);
}

// The same bytes over one plain loopback TCP connection held to the cable's flow control and
// nothing else: the writer keeps at most a window (1 MiB) ahead of what the reader has taken, and
// the reader hands its count back over the same connection in steps of at least 64 KiB, or at
// once when it has caught up, as a cable stream's receiving side does. No frames, queues or
// streams: what that window alone leaves of the raw socket's rate on this machine.
double creditRun(std::uint64_t bytes) {
    auto [a, b] = tcpPair();
    std::mutex lock;
    std::condition_variable credited;
    std::int64_t window = CableStream::kWindow;
    const auto start = Clock::now();
    std::thread credits([fd = a, &lock, &credited, &window] {
        std::uint32_t count = 0;
        while (::recv(fd, &count, sizeof count, MSG_WAITALL) == ssize_t(sizeof count)) {
            {
                std::lock_guard guard(lock);
                window += count;
            }
            credited.notify_one();
        }
    });
    std::thread writer([fd = a, bytes, &lock, &credited, &window] {
        static const std::vector<char> block(1 << 20, 'c');
        for (std::uint64_t left = bytes; left > 0;) {
            std::int64_t room = 0;
            {
                std::unique_lock guard(lock);
                credited.wait(guard, [&] { return window > 0; });
                room = window;
            }
            const std::size_t want = std::size_t(std::min<std::uint64_t>({std::uint64_t(room), left, block.size()}));
            const ssize_t n = ::send(fd, block.data(), want, MSG_NOSIGNAL);
            if (n <= 0) {
                std::perror("credit write");
                std::exit(1);
            }
            {
                std::lock_guard guard(lock);
                window -= n;
            }
            left -= std::uint64_t(n);
        }
        ::shutdown(fd, SHUT_WR);
    });
    std::vector<char> buffer(1 << 20);
    std::uint64_t got = 0;
    std::uint32_t owed = 0;
    for (;;) {
        const ssize_t n = ::read(b, buffer.data(), buffer.size());
        if (n <= 0)
            break;
        got += std::uint64_t(n);
        owed += std::uint32_t(n);
        int waiting = 0;
        ::ioctl(b, FIONREAD, &waiting);
        if (owed >= 65'536 || waiting == 0) {
            ::send(b, &owed, sizeof owed, MSG_NOSIGNAL);
            owed = 0;
        }
    }
    const auto took = Clock::now() - start;
    writer.join();
    ::shutdown(b, SHUT_RDWR);
    credits.join();
    ::close(a);
    ::close(b);
    return rateOf("credit", got, bytes, took);
}

struct Cable {
    int hostFd, phoneFd;
    std::shared_ptr<CableMux> host, phone;
    std::mutex lock;
    std::condition_variable came;
    int phoneLocal = -1;
    std::shared_ptr<CableStream> phoneStream;

    // With `keep`, the phone keeps the streams the host opens instead of connecting them locally.
    explicit Cable(bool keep = false) {
        std::tie(hostFd, phoneFd) = tcpPair();
        host = CableMux::create(socketReadPipe(hostFd, "closed"), socketGatherPipe(hostFd), false, {}, {});
        CableMux::Options options;
        if (keep) {
            options.keepStream = [this](std::shared_ptr<CableStream> stream) {
                std::lock_guard guard(lock);
                phoneStream = std::move(stream);
                came.notify_all();
            };
        }
        // The phone's end of the stream: the bench reads what arrives there.
        phone = CableMux::create(socketReadPipe(phoneFd, "closed"), socketGatherPipe(phoneFd), true, [this] {
            int fds[2];
            ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
            std::lock_guard guard(lock);
            phoneLocal = fds[1];
            came.notify_all();
            return fds[0];
        }, std::move(options));
        host->start("{}");
        phone->start("{}");
    }
    ~Cable() {
        host->close("done");
        phone->close("done");
        ::shutdown(hostFd, SHUT_RDWR);
        ::shutdown(phoneFd, SHUT_RDWR);
        std::weak_ptr<CableMux> a = host, b = phone;
        host.reset();
        phone.reset();
        while (!a.expired() || !b.expired())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ::close(hostFd);
        ::close(phoneFd);
    }
};

double cableRun(std::uint64_t bytes) {
    Cable cable;
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    const auto start = Clock::now();
    cable.host->carry(fds[1]);
    int local = -1;
    {
        std::unique_lock guard(cable.lock);
        cable.came.wait(guard, [&] { return cable.phoneLocal >= 0; });
        local = cable.phoneLocal;
    }
    std::thread writer([fd = fds[0], bytes] { writeBytes(fd, bytes); });
    const std::uint64_t got = readAll(local);
    const auto took = Clock::now() - start;
    writer.join();
    ::close(fds[0]);
    ::close(local);
    return rateOf("cable", got, bytes, took);
}

// A producer writes into a stream of the host's multiplexer and the phone's consumer reads it, each
// on its own thread: the multiplexers and the one socket between them, and nothing else.
double streamRun(std::uint64_t bytes) {
    Cable cable(true);
    static const QByteArray source(1 << 20, 'c');
    const auto start = Clock::now();
    std::shared_ptr<CableStream> out = cable.host->openStream();
    std::thread producer([out, bytes] {
        std::uint64_t left = bytes;
        std::size_t at = 0;
        while (left > 0) {
            const std::size_t room =
                std::size_t(std::min<std::uint64_t>(out->sendRoom(CableStream::kWindow), left));
            if (room == 0)
                return;
            // The bytes leave from the producer's buffer, as a raw socket's writer sends from its own,
            // and in runs as long as the credit allows, as that writer hands over a mebibyte at once.
            const std::size_t size = std::min(room, std::size_t(source.size()) - at);
            out->sendData(StreamBytes{source, qsizetype(at), qsizetype(size)});
            at = (at + size) % std::size_t(source.size());
            left -= size;
        }
        out->finishSending();
    });
    std::shared_ptr<CableStream> in;
    {
        std::unique_lock guard(cable.lock);
        cable.came.wait(guard, [&] { return cable.phoneStream != nullptr; });
        in = cable.phoneStream;
    }
    // The consumer reads the bytes where the phone's multiplexer read them off the socket, as the
    // stream hands them out: that read is the copy a reader of the raw socket makes.
    std::vector<StreamBytes> pieces;
    std::uint64_t got = 0;
    while (in->receive(pieces)) {
        std::uint64_t taken = 0;
        for (const StreamBytes& piece : pieces)
            taken += std::uint64_t(piece.size);
        pieces.clear();
        got += taken;
        in->consumed(taken);
    }
    in->finishReceiving();
    const auto took = Clock::now() - start;
    producer.join();
    return rateOf("stream", got, bytes, took);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::uint64_t mebibytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2048;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    const std::uint64_t bytes = mebibytes * 1048576;
    std::vector<double> streamed, ours, raw, relayed, windowed;
    for (int run = 1; run <= runs; ++run) {
        streamed.push_back(streamRun(bytes));
        ours.push_back(cableRun(bytes));
        raw.push_back(rawRun(bytes));
        relayed.push_back(relayRun(bytes));
        windowed.push_back(creditRun(bytes));
        std::printf("run %d: cable stream over one socket %.1f MiB/s, through loopback ports %.1f MiB/s, raw socket "
                    "%.1f MiB/s, plain relay %.1f MiB/s, raw socket under the credit window %.1f MiB/s\n",
                    run, streamed.back(), ours.back(), raw.back(), relayed.back(), windowed.back());
        std::fflush(stdout);
    }
    const double s = median(streamed), o = median(ours), r = median(raw), p = median(relayed), w = median(windowed);
    std::printf("bench: cable stream over one socket rate: ours %.1f MiB/s, raw socket %.1f MiB/s, ratio %.2f\n", s, r,
                s / r);
    std::printf("bench: cable stream over one socket rate: ours %.1f MiB/s, raw socket under the credit window %.1f "
                "MiB/s, ratio %.2f (that socket against the raw one: %.2f)\n",
                s, w, s / w, w / r);
    std::printf("bench: cable stream through loopback ports rate: ours %.1f MiB/s, raw socket %.1f MiB/s, ratio %.2f\n",
                o, r, o / r);
    std::printf("bench: cable stream over its sockets rate: ours %.1f MiB/s, plain relay %.1f MiB/s, ratio %.2f\n", o, p,
                o / p);
    // The multiplexer's own bench, both ways, as the link service runs it.
    Cable cable;
    const std::uint64_t benchBytes = std::min<std::uint64_t>(bytes, 1024ull * 1048576);
    std::printf("cable bench: %s\n", qPrintable(cable.host->bench(benchBytes, true, 60)));
    std::printf("cable bench: %s\n", qPrintable(cable.host->bench(benchBytes, false, 60)));
    return 0;
}
