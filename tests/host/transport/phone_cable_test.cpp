/*
 * Drives a PhoneCable against a fake usbmuxd and plays the phone's end of the tunnel, to pin how a
 * link comes up, is retried and ends. The cable reports from threads of its own through callbacks
 * that Watch and Down supply; these record under a mutex and wake the test, which waits at most
 * ten seconds per report. A test tells the daemon that a phone is attached, takes the tunnel, then
 * takes the adopted link from Watch. Watch is declared before the cable because the cable's
 * callbacks point into it.
 */
#include "host/transport/phone_cable.h"

#include "tests/host/transport/cable_peer.h"
#include "tests/host/transport/fake_usbmuxd.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

using namespace parvolan::cable;
using namespace parvolan::cable::testing;

namespace {

// What the cable logged and adopted, with waits for the threads that do it.
struct Watch {
    std::mutex lock;
    std::condition_variable changed;
    QStringList lines;
    std::deque<std::pair<std::shared_ptr<CablePhoneLink>, QString>> links;

    PhoneCable::Options options(const QString& path) {
        PhoneCable::Options options;
        options.socketPath = path;
        // Longer than the ten-second waits, so that a repeated try stays out of a test that counts
        // connects; the test about retries lowers it.
        options.reachEvery = std::chrono::seconds(30);
        options.log = [this](const QString& line) {
            std::lock_guard guard(lock);
            lines << line;
            changed.notify_all();
        };
        return options;
    }
    PhoneCable::Adopt adopt() {
        return [this](std::shared_ptr<CablePhoneLink> link, const QString& key) {
            std::lock_guard guard(lock);
            links.emplace_back(std::move(link), key);
            changed.notify_all();
        };
    }
    // Hands out links in the order they were adopted, one per call. After ten seconds without one
    // the pair holds a null link, so callers check it before use.
    std::pair<std::shared_ptr<CablePhoneLink>, QString> nextLink() {
        std::unique_lock guard(lock);
        if (!changed.wait_for(guard, std::chrono::seconds(10), [&] { return !links.empty(); }))
            return {};
        auto link = links.front();
        links.pop_front();
        return link;
    }
    // Searches all lines logged so far, so a line that came before the call counts too. It cannot
    // tell a second occurrence from the first; count() does that.
    bool waitForLine(const QString& line) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(10), [&] { return lines.contains(line); });
    }
    int count(const QString& line) {
        std::lock_guard guard(lock);
        return int(lines.count(line));
    }
};

// The reason a mux closed with, once it did.
struct Down {
    std::mutex lock;
    std::condition_variable changed;
    std::optional<QString> reason;

    void watch(CableMux& mux) {
        // Set before start() in both tests that use it, so that an early end is not missed. The
        // handler points into this object, which must still exist when the mux goes down.
        mux.onDown = [this](const QString& why) {
            std::lock_guard guard(lock);
            reason = why;
            changed.notify_all();
        };
    }
    std::optional<QString> wait() {
        std::unique_lock guard(lock);
        changed.wait_for(guard, std::chrono::seconds(10), [&] { return reason.has_value(); });
        return reason;
    }
};

// A failed connect is recorded but does not stop the test, and the descriptor comes back either
// way for the caller to close.
int connectTo(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
}

} // namespace

TEST(PhoneCableTest, ALinkComesUpOverTheDaemonAndUnpluggingEndsIt) {
    FakeUsbmuxd daemon;
    Watch watch;
    PhoneCable cable({}, watch.adopt(), watch.options(daemon.path()));

    const auto listen = daemon.nextListen();
    ASSERT_TRUE(listen);
    EXPECT_EQ(listen->version, 1u);
    EXPECT_EQ(listen->type, 8u);
    EXPECT_EQ(listen->tag, 1u);
    EXPECT_EQ(listen->body.value("MessageType"), "Listen");
    EXPECT_EQ(listen->body.value("ProgName"), "Parvolan");
    EXPECT_EQ(listen->body.value("ClientVersionString"), "Parvolan");
    EXPECT_EQ(listen->body.value("kLibUSBMuxVersion").toULongLong(), 3u);

    daemon.tell(attachedMessage(8, "Network", "over-the-air")); // not on the cable: ignored
    daemon.tell(attachedMessage(7, "USB", "abc"));
    daemon.tell(attachedMessage(7, "USB", "abc")); // known already: nothing more
    const int tunnel = daemon.nextTunnel();
    ASSERT_GE(tunnel, 0);
    auto [link, key] = watch.nextLink();
    ASSERT_TRUE(link);
    EXPECT_EQ(key, "iphone:abc");
    // Three attach messages, one request: neither the network one nor the repeat may ask for a
    // tunnel.
    const auto connects = daemon.connects();
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(connects[0].value("DeviceID").toULongLong(), 7u);
    // 45690 is 0xB27A and 31410 is 0x7AB2.
    EXPECT_EQ(connects[0].value("PortNumber").toULongLong(), 31410u); // 45690, bytes swapped

    // The link service starts the mux with its hello; the phone hears it, and the loopback port
    // opens streams to the phone.
    Down down;
    down.watch(*link->mux());
    link->mux()->start(R"({"session":"0123456789abcdef"})");
    FrameEnd phone(tunnel);
    auto hello = phone.nextOf(FrameKind::Hello);
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->payload, R"({"session":"0123456789abcdef"})");
    const int client = connectTo(link->port());
    auto open = phone.nextOf(FrameKind::Open);
    ASSERT_TRUE(open);
    EXPECT_EQ(open->stream, 2u);

    daemon.tell(detachedMessage(7));
    EXPECT_EQ(down.wait(), "unplugged");
    EXPECT_TRUE(readsEnd(client));
    EXPECT_TRUE(watch.waitForLine("PhoneCable: iPhone abc off the cable"));
    // Read after the detach, which was told last, has been logged: a repeated attach taken for a
    // new phone would have made these 2.
    EXPECT_EQ(watch.count("PhoneCable: iPhone abc on the cable"), 1);
    EXPECT_EQ(watch.count("PhoneCable: cable open to iPhone abc"), 1);
    {
        // The cable still runs and may log from its own threads, so the lines are read under the
        // lock.
        std::lock_guard guard(watch.lock);
        for (const QString& line : watch.lines)
            EXPECT_FALSE(line.contains("over-the-air")) << line.toStdString();
    }

    // A weak pointer does not keep the mux alive, so it shows whether anything else still holds it
    // once the test has dropped its link.
    std::weak_ptr<CableMux> mux = link->mux();
    link->close();
    link.reset();
    EXPECT_TRUE(released(mux));
    ::close(client);
}

TEST(PhoneCableTest, RefusalsAreLoggedOnceAndRetriedUntilThePhoneAnswers) {
    FakeUsbmuxd daemon;
    daemon.grant(false);
    Watch watch;
    PhoneCable::Options options = watch.options(daemon.path());
    options.reachEvery = std::chrono::milliseconds(20);
    PhoneCable cable({}, watch.adopt(), options);
    ASSERT_TRUE(daemon.nextListen());
    daemon.tell(attachedMessage(9, "USB", nullptr)); // no serial: the device id stands in
    // Four requests mean that the refused try was repeated, so a count of 1 shows the line is not
    // logged per refusal.
    EXPECT_GE(daemon.waitForConnects(4), 4u);
    EXPECT_EQ(watch.count("PhoneCable: no Parvolan answers on iPhone 9 yet"), 1);

    daemon.grant(true);
    ASSERT_GE(daemon.nextTunnel(), 0);
    auto [link, key] = watch.nextLink();
    ASSERT_TRUE(link);
    EXPECT_EQ(key, "iphone:9");
    link->close();
}

TEST(PhoneCableTest, ALostDaemonEndsEveryLinkAndIsListenedToAgain) {
    QTemporaryDir folder;
    const QString path = folder.filePath("usbmuxd");
    Watch watch;
    PhoneCable::Options options = watch.options(path);
    options.missingRetry = std::chrono::milliseconds(20);
    options.dropRetry = std::chrono::milliseconds(20);
    PhoneCable cable({}, watch.adopt(), options);
    // No daemon yet: said once, however often it is tried.
    ASSERT_TRUE(watch.waitForLine("PhoneCable: usbmuxd is not there"));
    // At 20 ms a try, this leaves time for about seven.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(watch.count("PhoneCable: usbmuxd is not there"), 1);

    FakeUsbmuxd daemon(path);
    ASSERT_TRUE(daemon.nextListen());
    daemon.tell(attachedMessage(7, "USB", "abc"));
    ASSERT_GE(daemon.nextTunnel(), 0);
    auto [link, key] = watch.nextLink();
    ASSERT_TRUE(link);
    Down down;
    down.watch(*link->mux());
    link->mux()->start("{}");

    // No detached message is sent: losing the listening connection must by itself end the link,
    // with the same reason and log line as unplugging.
    daemon.dropListener();
    EXPECT_EQ(down.wait(), "unplugged");
    EXPECT_TRUE(watch.waitForLine("PhoneCable: iPhone abc off the cable"));
    EXPECT_TRUE(daemon.nextListen()); // a new connection to the daemon
    link->close();
}
