// The accessory side of the cable without a device: which phones are switched, and the link's
// multiplexer over bulk pipes that a socketpair stands in for.

#include "host/transport/cable_usb_link.h"
#include "host/transport/cable_usb_watch.h"
#include "tests/host/transport/cable_peer.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

using namespace parvolan::cable;
using namespace parvolan::cable::testing;

namespace {

// Bulk pipes over one end of a socketpair; a read can be made to fail as an unplugged device's does.
class SocketBulkPipes : public UsbBulkPipes {
public:
    explicit SocketBulkPipes(int fd) : m_fd(fd) {}
    ~SocketBulkPipes() override { ::close(m_fd); }
    int read(unsigned char* into, int size) override {
        if (unplugged.load())
            return -4; // no device
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            return 0;
        const ssize_t n = ::recv(m_fd, into, std::size_t(size), 0);
        return n > 0 ? int(n) : -1;
    }
    int write(const unsigned char* from, int size) override {
        const ssize_t n = ::send(m_fd, from, std::size_t(size), MSG_NOSIGNAL);
        return n >= 0 ? int(n) : -1;
    }
    std::atomic<bool> unplugged{false};

private:
    int m_fd;
};

} // namespace

TEST(AccessorySwitchesTest, PhonesAreSwitchedOnceUnlessTheyGreetedBefore) {
    AccessorySwitches switches;
    QStringList remembered;
    const auto knows = [&](const QString& serial) { return remembered.contains(serial); };
    struct Case {
        const char* what;
        AccessorySwitches::Seen device;
        std::optional<QString> switched;
    };
    const Case cases[] = {
        {"a phone", {0x04E8, 0x6860, QStringLiteral("S1")}, QStringLiteral("S1")},
        {"the same phone again", {0x04E8, 0x6860, QStringLiteral("S1")}, std::nullopt},
        {"a phone already an accessory", {0x18D1, 0x2D01, QStringLiteral("S2")}, std::nullopt},
        {"not a phone maker", {0x046D, 0xC52B, QStringLiteral("S3")}, std::nullopt},
        {"no serial: known by its model", {0x2717, 0xFF48, std::nullopt}, QStringLiteral("10007:65352")},
        {"another of that model", {0x2717, 0xFF48, QString()}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(switches.decide(c.device, knows), c.switched) << c.what;
    // Once its link greeted, a phone is switched every time it comes.
    remembered.append(QStringLiteral("S1"));
    EXPECT_EQ(switches.decide({0x04E8, 0x6860, QStringLiteral("S1")}, knows), QStringLiteral("S1"));
    EXPECT_EQ(switches.decide({0x04E8, 0x6860, QStringLiteral("S1")}, knows), QStringLiteral("S1"));
}

TEST(CableUsbLinkTest, TheMuxRunsOverTheBulkPipesAndAnUnpluggedReadEndsIt) {
    auto [ours, theirs] = socketPair();
    auto pipes = std::make_shared<SocketBulkPipes>(ours);
    CableMux::Options options;
    options.pingThread = false;
    std::shared_ptr<CableUsbLink> link = CableUsbLink::make(pipes, {}, options);
    ASSERT_TRUE(link);
    EXPECT_GT(link->port(), 0);
    std::mutex lock;
    std::condition_variable ended;
    std::optional<QString> reason;
    link->mux()->onDown = [&](const QString& why) {
        std::lock_guard guard(lock);
        reason = why;
        ended.notify_all();
    };
    link->mux()->start(QStringLiteral("{\"v\":1}"));
    FrameEnd phone(theirs);
    const std::optional<Frame> hello = phone.nextOf(FrameKind::Hello);
    ASSERT_TRUE(hello);
    EXPECT_EQ(QJsonDocument::fromJson(hello->payload).object().value("v").toInt(), 1);

    pipes->unplugged = true;
    {
        std::unique_lock guard(lock);
        ASSERT_TRUE(ended.wait_for(guard, std::chrono::seconds(10), [&] { return reason.has_value(); }));
    }
    EXPECT_TRUE(reason->endsWith(QStringLiteral("read 0xfffffffc"))) << reason->toStdString();
    std::weak_ptr<CableMux> weak = link->mux();
    link->close();
    link->close(); // the second time does nothing
    link.reset();
    pipes.reset();
    EXPECT_TRUE(released(weak));
    ::close(theirs);
}
