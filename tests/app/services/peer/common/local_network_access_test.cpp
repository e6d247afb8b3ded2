/*
 * Tests how LocalNetworkAccess decides that the system is denying access to the local network, and
 * how that block ends. A FakeHost answers the probes, and the tests change its answer and read
 * back which addresses were asked. A block begins when a probe made by explain() or checkNow() is
 * answered "denied". It ends when a re-check is answered "allowed" or when reached() reports a
 * local address.
 */
#include "app/core/fs/file_system_exception.h"
#include "app/services/peer/common/local_network_access.h"
#include "app/services/peer/common/peer_errors.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

using namespace parvolan;
using namespace std::chrono_literals;
using parvolan::test::await;

namespace {

// The host's side: answers every probe with `answer` and remembers what it was asked.
struct FakeHost {
    std::optional<QString> answer;
    QStringList asked;
};

// Both parameters are taken by value so that the coroutine frame owns them; a reference could
// dangle if the task outlived its caller. The answer is read when the probe runs, so a test can
// change it between two re-checks.
Task<std::optional<QString>> probeOf(std::shared_ptr<FakeHost> host, QString address) {
    host->asked.append(address);
    co_return host->answer;
}

// The probe lambda shares ownership of the host, so the host lives as long as the options do. With
// the default empty address list there is no neighbour to probe, which suits tests that only use
// explain().
LocalNetworkAccess::Options optionsFor(const std::shared_ptr<FakeHost>& host, QStringList addresses = {}) {
    LocalNetworkAccess::Options options;
    options.probe = [host](QString address) { return probeOf(host, std::move(address)); };
    options.addresses = [addresses] { return addresses; };
    // Short enough for several re-checks to happen within one test.
    options.recheckPeriod = 5ms;
    return options;
}

std::exception_ptr socketError(int osError) {
    return std::make_exception_ptr(
        PeerNetworkException(PeerNetworkException::Kind::socket, QStringLiteral("Connection failed"), osError));
}

// The failure to report after `explain`: the one it threw, or the one given.
std::exception_ptr explained(LocalNetworkAccess& access, const std::exception_ptr& error, const QString& host,
                             int port = 0) {
    // Returning normally means explain() had nothing to add, so the caller gets back the very
    // pointer it passed in and can compare the two.
    try {
        await(access.explain(error, host, port));
    } catch (...) {
        return std::current_exception();
    }
    return error;
}

// A block needs everything at once: a socket error with EPERM, ENETUNREACH or EHOSTUNREACH, a host
// that isn't loopback, and the answer "denied". Most rows break one of these and keep the rest, so
// a failing row points at the condition that went wrong.
TEST(LocalNetworkAccessTest, ExplainsASocketErrorOnlyWhenTheHostSaysDenied) {
    struct Case {
        const char* what;
        std::exception_ptr error;
        const char* host;
        std::optional<QString> answer;
        // Kept apart from blocks because a probe need not lead to a block: "no route, allowed"
        // asks once and blocks nothing, while "connection refused" is settled without asking,
        // although the host would say denied.
        bool probed;
        bool blocks;
    };
    const QString denied = QStringLiteral("denied");
    // Carries EPERM, which would qualify by itself, so its row shows that an explained error is
    // neither probed nor wrapped again.
    const std::exception_ptr alreadyBlocked = std::make_exception_ptr(LocalNetworkBlocked(
        PeerNetworkException(PeerNetworkException::Kind::socket, QStringLiteral("x"), EPERM)));
    const std::vector<Case> cases = {
        {"not permitted, denied", socketError(EPERM), "192.168.1.20", denied, true, true},
        {"network unreachable, denied", socketError(ENETUNREACH), "192.168.1.20", denied, true, true},
        {"no route, denied", socketError(EHOSTUNREACH), "10.0.0.5", denied, true, true},
        {"no route, allowed", socketError(EHOSTUNREACH), "192.168.1.20", QStringLiteral("allowed"), true, false},
        {"no route, unknown", socketError(EHOSTUNREACH), "192.168.1.20", QStringLiteral("unknown"), true, false},
        {"no route, no answer", socketError(EHOSTUNREACH), "192.168.1.20", std::nullopt, true, false},
        {"connection refused", socketError(ECONNREFUSED), "192.168.1.20", denied, false, false},
        {"no error number", socketError(0), "192.168.1.20", denied, false, false},
        {"no route to localhost", socketError(EHOSTUNREACH), "localhost", denied, false, false},
        {"no route to loopback", socketError(EHOSTUNREACH), "127.0.0.1", denied, false, false},
        {"no route to IPv6 loopback", socketError(EHOSTUNREACH), "::1", denied, false, false},
        {"already explained", alreadyBlocked, "192.168.1.20", denied, false, false},
        {"a file error with an error number", std::make_exception_ptr(FileSystemException(QStringLiteral("x"), {}, EPERM)),
         "192.168.1.20", denied, false, false},
    };
    for (const Case& c : cases) {
        auto host = std::make_shared<FakeHost>();
        host->answer = c.answer;
        LocalNetworkAccess access(optionsFor(host));
        const std::exception_ptr reported = explained(access, c.error, QString::fromUtf8(c.host), 45678);
        EXPECT_EQ(host->asked.size(), c.probed ? 1 : 0) << c.what;
        EXPECT_EQ(access.blocked(), c.blocks) << c.what;
        if (!c.blocks) {
            // Exception pointers are equal only when they refer to the same exception object, so
            // this rules out a wrapped error.
            EXPECT_EQ(reported, c.error) << c.what;
            continue;
        }
        try {
            // Rethrowing is the way to get at the type behind the pointer. Message and kind must
            // come from the original error, address and port from the arguments of explain().
            std::rethrow_exception(reported);
        } catch (const LocalNetworkBlocked& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Connection failed")) << c.what;
            EXPECT_EQ(e.address(), QString::fromUtf8(c.host)) << c.what;
            EXPECT_EQ(e.port(), 45678) << c.what;
            EXPECT_EQ(e.kind(), PeerNetworkException::Kind::socket) << c.what;
        } catch (...) {
            ADD_FAILURE() << c.what << ": not reported as a blocked network";
        }
        access.stop();
    }
}

TEST(LocalNetworkAccessTest, NamesTheErrorNumber) {
    const PeerNetworkException cause(PeerNetworkException::Kind::socket, QStringLiteral("x"), EHOSTUNREACH);
    EXPECT_EQ(LocalNetworkBlocked(cause).osErrorName(), QStringLiteral("EHOSTUNREACH"));
    EXPECT_EQ(LocalNetworkBlocked(cause).osError(), EHOSTUNREACH);
    EXPECT_EQ(LocalNetworkBlocked(PeerNetworkException(PeerNetworkException::Kind::socket, QStringLiteral("x"), EPERM))
                  .osErrorName(),
              QStringLiteral("EPERM"));
    // Without an error number there is no name to give, and the result is an empty string.
    EXPECT_EQ(LocalNetworkBlocked(PeerNetworkException(PeerNetworkException::Kind::socket, QStringLiteral("x")))
                  .osErrorName(),
              QString());
}

TEST(LocalNetworkAccessTest, RechecksWhileBlockedAndRunsOnAllowedOnce) {
    auto host = std::make_shared<FakeHost>();
    host->answer = QStringLiteral("denied");
    LocalNetworkAccess access(optionsFor(host, {QStringLiteral("192.168.1.37")}));
    int changes = 0;
    QObject::connect(&access, &LocalNetworkAccess::blockedChanged, [&changes] { ++changes; });
    int allowed = 0;
    access.setOnAllowed([&allowed] { ++allowed; });

    await(access.checkNow());
    ASSERT_TRUE(access.blocked());
    EXPECT_EQ(host->asked, QStringList{QStringLiteral("192.168.1.1")});

    // No answer and "unknown" leave the block as it is; the re-check goes on, on the address
    // found blocked.
    host->answer = std::nullopt;
    // The first of the three probes came from checkNow(), so at least two re-checks have gone
    // unanswered by now.
    ASSERT_TRUE(test::runUntil([&] { return host->asked.size() >= 3; }));
    host->answer = QStringLiteral("unknown");
    ASSERT_TRUE(test::runUntil([&] { return host->asked.size() >= 5; }));
    EXPECT_TRUE(access.blocked());
    EXPECT_EQ(host->asked.last(), QStringLiteral("192.168.1.1"));

    host->answer = QStringLiteral("allowed");
    ASSERT_TRUE(test::runUntil([&] { return !access.blocked(); }));
    EXPECT_EQ(allowed, 1);
    // One change into the block and one out of it; the inconclusive re-checks in between signal
    // nothing.
    EXPECT_EQ(changes, 2);
    // The re-check has stopped.
    const qsizetype probes = host->asked.size();
    // The condition is never true, so this waits out its whole limit, giving a re-check that was
    // still running time to add probes.
    test::runUntil([] { return false; }, 60);
    EXPECT_EQ(host->asked.size(), probes);
    EXPECT_EQ(allowed, 1);
}

TEST(LocalNetworkAccessTest, OnlyADeviceOnTheLocalNetworkLiftsTheBlock) {
    auto host = std::make_shared<FakeHost>();
    host->answer = QStringLiteral("denied");
    LocalNetworkAccess access(optionsFor(host, {QStringLiteral("192.168.1.37")}));
    int allowed = 0;
    access.setOnAllowed([&allowed] { ++allowed; });
    (void)explained(access, socketError(EHOSTUNREACH), QStringLiteral("192.168.1.20"));
    ASSERT_TRUE(access.blocked());
    // Ends the re-checks but not the block, so no timer can add to the list of asked addresses
    // below.
    access.stop();
    host->asked.clear();

    await(access.checkNow());
    EXPECT_TRUE(host->asked.isEmpty()) << "checkNow probed while blocked";
    // A public address says nothing about access to the local network, so the block stays.
    access.reached(QStringLiteral("203.0.113.9"));
    EXPECT_TRUE(access.blocked());
    access.reached(QStringLiteral("192.168.1.20"));
    EXPECT_FALSE(access.blocked());
    // With the block already lifted this does nothing, and the callback count stays at 1.
    access.reached(QStringLiteral("192.168.1.20"));
    EXPECT_EQ(allowed, 1);
}

TEST(LocalNetworkAccessTest, ProbesANeighbourOnTheFirstLocalNetwork) {
    struct Case {
        QStringList addresses;
        std::optional<QString> neighbour;
    };
    const std::vector<Case> cases = {
        {{QStringLiteral("192.168.1.1")}, QStringLiteral("192.168.1.2")},
        {{QStringLiteral("192.168.1.37")}, QStringLiteral("192.168.1.1")},
        {{QStringLiteral("203.0.113.9"), QStringLiteral("169.254.3.4"), QStringLiteral("127.0.0.1"),
          QStringLiteral("10.0.0.7"), QStringLiteral("192.168.1.9")},
         QStringLiteral("10.0.0.1")},
        {{QStringLiteral("100.100.1.11")}, QStringLiteral("100.100.1.1")},
        {{QStringLiteral("127.0.0.1"), QStringLiteral("169.254.3.4")}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) {
        auto host = std::make_shared<FakeHost>();
        LocalNetworkAccess access(optionsFor(host, c.addresses));
        EXPECT_EQ(access.neighbour(), c.neighbour) << c.addresses.join(QLatin1Char(' ')).toStdString();
        await(access.checkNow());
        EXPECT_EQ(host->asked, c.neighbour ? QStringList{*c.neighbour} : QStringList{});
    }
    LocalNetworkAccess::Options failing;
    // A failing address lookup counts as having no neighbour; the exception must not reach the
    // caller.
    failing.addresses = []() -> QStringList { throw std::runtime_error("no interfaces"); };
    EXPECT_EQ(LocalNetworkAccess(failing).neighbour(), std::nullopt);
}

// The address has a neighbour and the error number would qualify, so the unset probe is the one
// thing that prevents a block here.
TEST(LocalNetworkAccessTest, WithoutAHostHandlerNothingIsBlocked) {
    LocalNetworkAccess::Options options;
    options.addresses = [] { return QStringList{QStringLiteral("192.168.1.37")}; };
    LocalNetworkAccess access(options);
    await(access.checkNow());
    EXPECT_FALSE(access.blocked());
    const std::exception_ptr error = socketError(EHOSTUNREACH);
    EXPECT_EQ(explained(access, error, QStringLiteral("192.168.1.20")), error);
    EXPECT_FALSE(access.blocked());
    await(access.openSettings());
}

TEST(LocalNetworkAccessTest, KnowsWhichAddressesAreOnALocalNetwork) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"10.1.2.3", true},       {"172.16.0.1", true},      {"172.31.255.254", true}, {"172.32.0.1", false},
        {"192.168.1.20", true},   {"192.169.0.1", false},    {"100.64.0.1", true},     {"100.100.1.1", true},
        {"100.127.255.255", true}, {"100.128.0.1", false},   {"100.63.255.255", false}, {"169.254.3.4", true},
        {"127.0.0.1", false},     {"203.0.113.9", false},    {"8.8.8.8", false},       {"fc00::1", true},
        {"fd12:3456::1", true},   {"fe80::1", true},         {"fe00::1", false},       {"::1", false},
        {"2001:db8::1", false},   {"garbage", false},        {"", false},              {"10.1", false},
        {"192.168.1.300", false},
    };
    for (const auto& [address, local] : cases)
        EXPECT_EQ(LocalNetworkAccess::onThisNetwork(QString::fromUtf8(address)), local) << address;
}

} // namespace
