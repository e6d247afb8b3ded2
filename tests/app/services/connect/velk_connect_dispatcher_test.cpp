/*
 * Checks how VelkConnectDispatcher acts on a code that is already parsed, without a real hub,
 * browser or window. The hooks made by hooksOf send its calls to a shared Fakes, which records
 * them and answers as the test has set it. handle carries a code out and returns an outcome, while
 * report is a separate step that turns an outcome into a toast. Tests set Fakes first, then await
 * handle, then compare the outcome and the records; they can change Fakes between calls because
 * the hooks share the same object.
 */
#include "app/core/log/logging_service.h"
#include "app/services/connect/velk_connect_dispatcher.h"
#include "app/services/peer/common/peer_errors.h"
#include "tests/support/invite_values.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <QCoroTimer>

#include <memory>
#include <stdexcept>

using namespace parvolan;
using namespace std::chrono_literals;
using parvolan::test::await;

namespace {

using test::kCode;
using test::kFp;

// The interface and the hub, as the dispatcher sees them.
struct Fakes {
    // False stands for a context that is out of sight, where neither notes nor sheets may appear.
    bool shown = true;
    QStringList toasts; // "<tone> <message>", with " (<ms> ms)" when a duration was given
    QStringList pairedLinks;
    // Thrown by the fake pairing after it has recorded the link, so failed attempts are recorded
    // too.
    std::exception_ptr pairingFailure;
    // Unset and empty are different inputs here, and the dispatcher should treat both as no name.
    std::optional<QString> hubName;
    // Makes the pairing suspend before it records anything, for the test that destroys the
    // dispatcher meanwhile.
    bool slowPairing = false;
    // Stays unset until the dispatcher asks to open an address, so it also tells whether it asked
    // at all.
    std::optional<VelkShareAddressSheet> sheet;
    // The user's answer to that sheet.
    bool opens = true;
    QStringList launched;
    // A launch can fail in two ways, by returning false or by throwing, and both should end in the
    // same outcome.
    bool launches = true;
    bool launchThrows = false;
};

// The fakes are free functions taking their arguments by value because a coroutine keeps its own
// copies of parameters. A capturing lambda that is itself a coroutine reads its captures from the
// closure, which may be gone by the time it resumes.
Task<QString> fakeConnect(std::shared_ptr<Fakes> fakes, QString link) {
    if (fakes->slowPairing)
        co_await QCoro::sleepFor(20ms);
    fakes->pairedLinks.append(link);
    if (fakes->pairingFailure)
        std::rethrow_exception(fakes->pairingFailure);
    co_return QStringLiteral("device-1");
}

Task<bool> fakeAsk(std::shared_ptr<Fakes> fakes, VelkShareAddressSheet sheet) {
    fakes->sheet = sheet;
    co_return fakes->opens;
}

// Records the address before it can throw, so the list counts attempts and not successes.
Task<bool> fakeLaunch(std::shared_ptr<Fakes> fakes, QString uri) {
    fakes->launched.append(uri);
    if (fakes->launchThrows)
        throw std::runtime_error("no browser");
    co_return fakes->launches;
}

QString toneName(VelkToastTone tone) {
    // There is no default case, so a compiler that checks switches can point out a tone added
    // later. The return after it covers values outside the enum.
    switch (tone) {
    case VelkToastTone::neutral:
        return QStringLiteral("neutral");
    case VelkToastTone::success:
        return QStringLiteral("success");
    case VelkToastTone::danger:
        return QStringLiteral("danger");
    case VelkToastTone::warning:
        return QStringLiteral("warning");
    }
    return {};
}

// Each hook holds its own shared_ptr, so Fakes lives as long as a hook does, even after the test
// lets go of it. The lambdas are plain functions that start the coroutines above.
VelkConnectHooks hooksOf(const std::shared_ptr<Fakes>& fakes) {
    VelkConnectHooks hooks;
    hooks.connect = [fakes](QString link) { return fakeConnect(fakes, std::move(link)); };
    // Answers only for the id that fakeConnect returns, so a name in the message proves that the
    // dispatcher passed that id on.
    hooks.nameOf = [fakes](QString id) { return id == QLatin1String("device-1") ? fakes->hubName : std::nullopt; };
    hooks.launch = [fakes](QString uri) { return fakeLaunch(fakes, std::move(uri)); };
    hooks.isShown = [fakes](QObject*) { return fakes->shown; };
    // Writes tone, text and duration into one string, so a single comparison covers all three. A
    // toast without a duration gets no suffix, and a wrongly added one would show up.
    hooks.toast = [fakes](QObject*, QString message, VelkToastTone tone, std::optional<std::chrono::milliseconds> duration) {
        fakes->toasts.append(toneName(tone) + QLatin1Char(' ') + message +
                             (duration ? QStringLiteral(" (%1 ms)").arg(duration->count()) : QString()));
    };
    hooks.askToOpen = [fakes](QObject*, VelkShareAddressSheet sheet) { return fakeAsk(fakes, std::move(sheet)); };
    return hooks;
}

// The name isn't part of link(), so peerInvite().link() is the expected link whatever name the
// handled invitation has.
PeerInviteCode peerInvite(std::optional<QString> name = std::nullopt) {
    return PeerInviteCode{QStringLiteral("192.168.1.20"), 45678, kFp, kCode, std::move(name), true};
}

// The order of the members matters: the dispatcher is built from fakes, which must therefore be
// declared first.
class VelkConnectDispatcherTest : public ::testing::Test {
protected:
    // Blocks until the task is finished, so callbacks that capture a test's locals by reference
    // are done by the time it returns.
    VelkConnectOutcome handle(VelkConnectCode code, VelkConnectSource source = VelkConnectSource::paste,
                              VelkConnectDispatcher::StatusCallback onStatus = {}) {
        return await(dispatcher.handle(&context, std::move(code), source, std::move(onStatus)));
    }
    // The sink is static and outlives the test, while the ones set below refer to local lists.
    // Clearing it keeps a later log line from writing into a list that no longer exists.
    void TearDown() override { LoggingService::setSink({}); }

    std::shared_ptr<Fakes> fakes = std::make_shared<Fakes>();
    VelkConnectDispatcher dispatcher{hooksOf(fakes)};
    QObject context;
};

// The wording follows the source: "link" for something pasted, "code" for something scanned. Too
// long and not ours share a sentence. Empty input gets its own hint only when pasted; an empty
// scan is simply not a code. Just the newer version gives needsUpdate instead of failed.
TEST_F(VelkConnectDispatcherTest, RefusesWithASentencePerReasonAndSource) {
    using R = UnknownReason;
    using S = VelkConnectSource;
    struct Case {
        R reason;
        S source;
        VelkConnectOutcome outcome;
    };
    const auto failed = [](const char* text) { return VelkConnectOutcome::failed(QString::fromUtf8(text)); };
    const std::vector<Case> cases = {
        {R::empty, S::paste, failed("Paste a Parvolan link first.")},
        {R::empty, S::scan, failed("That is not a Parvolan code")},
        {R::tooLong, S::paste, failed("That is not a Parvolan link")},
        {R::tooLong, S::scan, failed("That is not a Parvolan code")},
        {R::notParvolan, S::paste, failed("That is not a Parvolan link")},
        {R::notParvolan, S::scan, failed("That is not a Parvolan code")},
        {R::brokenParvolan, S::paste, failed("That Parvolan link is incomplete. Copy it again on the other device.")},
        {R::brokenParvolan, S::scan, failed("That Parvolan code is incomplete. Show it again on the other device.")},
        {R::newerVersion, S::paste,
         VelkConnectOutcome::needsUpdate(
             QStringLiteral("That link is from a newer Parvolan. Update Parvolan on this device to use it."))},
        {R::newerVersion, S::scan,
         VelkConnectOutcome::needsUpdate(
             QStringLiteral("That code is from a newer Parvolan. Update Parvolan on this device to use it."))},
    };
    for (const Case& c : cases)
        EXPECT_EQ(handle(UnknownCode{c.reason}, c.source), c.outcome)
            << toString(c.reason).toStdString() << " " << toString(c.source).toStdString();
    // Here the other device is the outdated one, so the sentence sends the user there although the
    // outcome is also needsUpdate.
    EXPECT_EQ(handle(OldReceiverCode{QStringLiteral("http://10.0.0.4:45679/")}),
              VelkConnectOutcome::needsUpdate(
                  QStringLiteral("This code is from an older Parvolan. Update it on the other device, then use My code.")));
    // Refusals must not reach the hub, and they stay silent until someone passes the outcome to
    // report.
    EXPECT_TRUE(fakes->pairedLinks.isEmpty());
    EXPECT_TRUE(fakes->toasts.isEmpty()) << "handle shows nothing itself but the connecting note";
}

TEST_F(VelkConnectDispatcherTest, PairsThroughTheHubAndNamesTheDevice) {
    struct Case {
        std::optional<QString> hubName;
        std::optional<QString> inviteName;
        QString message;
    };
    // First strong isolate and pop directional isolate. They keep a name written right to left
    // from reordering the sentence around it.
    const QChar fsi(0x2068), pdi(0x2069);
    // The hub's name comes before the one in the invitation, an empty hub name counts as none, and
    // without either the message is just "Connected".
    const std::vector<Case> cases = {
        {QStringLiteral("Desk"), QStringLiteral("Old name"), QStringLiteral("Connected to ") + fsi + QStringLiteral("Desk") + pdi},
        {std::nullopt, QStringLiteral("Laptop"), QStringLiteral("Connected to ") + fsi + QStringLiteral("Laptop") + pdi},
        {QString(), QStringLiteral("Laptop"), QStringLiteral("Connected to ") + fsi + QStringLiteral("Laptop") + pdi},
        {std::nullopt, std::nullopt, QStringLiteral("Connected")},
    };
    for (const Case& c : cases) {
        fakes->hubName = c.hubName;
        fakes->toasts.clear();
        fakes->pairedLinks.clear();
        EXPECT_EQ(handle(peerInvite(c.inviteName), VelkConnectSource::scan),
                  VelkConnectOutcome::done(c.message));
        EXPECT_EQ(fakes->pairedLinks, QStringList{peerInvite().link()});
        // The note is the only toast, as the result itself comes back in the outcome. Both lists
        // are cleared at the start of each round, so this compares one pairing at a time.
        EXPECT_EQ(fakes->toasts,
                  QStringList{QStringLiteral("neutral Connecting. The other device may ask its owner to allow it. (4000 ms)")});
    }
    // Out of sight, the pairing still runs but shows no note.
    fakes->shown = false;
    fakes->toasts.clear();
    EXPECT_EQ(handle(peerInvite()).kind, VelkConnectOutcome::Kind::done);
    EXPECT_TRUE(fakes->toasts.isEmpty());
}

TEST_F(VelkConnectDispatcherTest, APairingThatFailsSaysWhyAndLogsNoSecret) {
    QStringList warnings;
    // Joins the line with its error text, because a secret could get out through either. Records
    // below level 900 are left aside.
    LoggingService::setSink([&warnings](const LogRecord& record) {
        if (record.level >= 900)
            warnings.append(record.line + QLatin1Char(' ') + record.error.value_or(QString()));
    });
    struct Case {
        std::exception_ptr failure;
        QString message;
    };
    // A network failure gets a fixed sentence and a refused request shows the message it carries.
    // Any other exception gets the generic one, as its text may hold anything; here it holds the
    // full link with both secrets.
    const std::vector<Case> cases = {
        {std::make_exception_ptr(
             PeerNetworkException(PeerNetworkException::Kind::socket, QStringLiteral("refused"))),
         QStringLiteral("Can't reach the other device. Keep both on the same Wi-Fi and try again.")},
        {std::make_exception_ptr(PeerRequestException(403, QStringLiteral("The owner said no"))),
         QStringLiteral("The owner said no")},
        {std::make_exception_ptr(std::runtime_error(("failed: " + peerInvite().link()).toStdString())),
         QStringLiteral("Something went wrong. Try again.")},
    };
    for (const Case& c : cases) {
        fakes->pairingFailure = c.failure;
        EXPECT_EQ(handle(peerInvite()), VelkConnectOutcome::failed(c.message));
    }
    // One warning per failure. It has to stop the test on a mismatch, since the next line reads
    // the first entry.
    ASSERT_EQ(warnings.size(), 3);
    EXPECT_TRUE(warnings[0].contains(QStringLiteral("Could not handle PeerInviteCode(192.168.1.20:45678, unnamed, universal)")));
    // Looks for the first 12 characters only, so that a shortened secret is found as well as a
    // whole one.
    for (const QString& line : warnings) {
        EXPECT_FALSE(line.contains(kCode.left(12))) << line.toStdString();
        EXPECT_FALSE(line.contains(kFp.left(12))) << line.toStdString();
    }

    // Without a hub to pair through, the same generic sentence.
    VelkConnectDispatcher bare;
    EXPECT_EQ(await(bare.handle(&context, peerInvite(), VelkConnectSource::paste)),
              VelkConnectOutcome::failed(QStringLiteral("Something went wrong. Try again.")));
}

Task<VelkConnectOutcome> peerHandled(std::shared_ptr<QString> seen, PeerInviteCode code) {
    *seen = code.host;
    co_return VelkConnectOutcome::done(QStringLiteral("by the shell"));
}

// Takes the invitation and fails, to show that an exception from an installed handler also becomes
// an outcome.
Task<VelkConnectOutcome> peerFails(PeerInviteCode) {
    throw PeerAccessException(PeerAccessException::Reason::ended);
    // Not reached, but it is what makes this function a coroutine. Without it the exception would
    // leave the call itself instead of being kept in the task and thrown when that is awaited.
    co_return VelkConnectOutcome::cancelled();
}

// While a handler is set the hub isn't asked, even when the handler fails. The exception for an
// ended connection has a sentence of its own, unlike the generic failures above.
TEST_F(VelkConnectDispatcherTest, TheShellsPairingReplacesTheHubsWhileInstalled) {
    auto seen = std::make_shared<QString>();
    dispatcher.setPeerHandler([seen](QObject*, PeerInviteCode code) { return peerHandled(seen, std::move(code)); });
    EXPECT_EQ(handle(peerInvite()), VelkConnectOutcome::done(QStringLiteral("by the shell")));
    EXPECT_EQ(*seen, QStringLiteral("192.168.1.20"));
    EXPECT_TRUE(fakes->pairedLinks.isEmpty());

    dispatcher.setPeerHandler([](QObject*, PeerInviteCode code) { return peerFails(std::move(code)); });
    EXPECT_EQ(handle(peerInvite()), VelkConnectOutcome::failed(QStringLiteral(
                                        "This connection ended. Connect again to keep browsing.")));

    // An empty handler uninstalls the previous one, and pairing goes through the hub again. The
    // single recorded link belongs to this last call, so the two before it went past the hub.
    dispatcher.setPeerHandler({});
    EXPECT_EQ(handle(peerInvite()).message, QStringLiteral("Connected"));
    EXPECT_EQ(fakes->pairedLinks.size(), 1);
}

// Calls onStatus without testing it, so the dispatcher has to pass something callable even if its
// own caller gave nothing. The test below relies on that when it handles a code without a
// callback.
Task<VelkConnectOutcome> browserLinked(BrowserSessionCode code, VelkConnectDispatcher::StatusCallback onStatus) {
    onStatus(QStringLiteral("Linking"));
    if (code.session == QLatin1String("failing1"))
        throw std::runtime_error("session gone");
    co_return VelkConnectOutcome::done(QStringLiteral("Browser linked"));
}

// Nothing in the hooks can link a browser, so without a handler the outcome is a failure that asks
// for an update. Once set, the handler decides the outcome and its status texts reach the caller.
TEST_F(VelkConnectDispatcherTest, BrowserSessionsNeedTheShellsHandler) {
    const BrowserSessionCode code{QStringLiteral("abcdefgh"), std::nullopt, 1};
    EXPECT_EQ(handle(code), VelkConnectOutcome::failed(QStringLiteral("Update Parvolan to connect a browser.")));

    dispatcher.setBrowserHandler([](QObject*, BrowserSessionCode c, VelkConnectDispatcher::StatusCallback s) {
        return browserLinked(std::move(c), std::move(s));
    });
    QStringList statuses;
    EXPECT_EQ(handle(code, VelkConnectSource::scan, [&statuses](QString s) { statuses.append(s); }),
              VelkConnectOutcome::done(QStringLiteral("Browser linked")));
    EXPECT_EQ(statuses, QStringList{QStringLiteral("Linking")});
    // Without a status callback the handler still gets one to call.
    EXPECT_EQ(handle(code).kind, VelkConnectOutcome::Kind::done);
    // A failure that is not an invitation's gets the generic sentence.
    EXPECT_EQ(handle(BrowserSessionCode{QStringLiteral("failing1"), std::nullopt, 1}),
              VelkConnectOutcome::failed(QStringLiteral("Something went wrong. Try again.")));
}

// The dispatcher first asks with a sheet and launches the address only after a yes. The sheet
// shows just host and port, while the browser gets the whole address with its path and query.
TEST_F(VelkConnectDispatcherTest, OffersToOpenAShareAddress) {
    const ShareAddressCode code{QStringLiteral("http://192.168.1.20:9999/files?p=1")};
    EXPECT_EQ(handle(code), VelkConnectOutcome::done());
    ASSERT_TRUE(fakes->sheet);
    EXPECT_EQ(fakes->sheet->title, QStringLiteral("Parvolan share address"));
    EXPECT_EQ(fakes->sheet->authority, QStringLiteral("192.168.1.20:9999"));
    EXPECT_EQ(fakes->sheet->question, QStringLiteral("This is a Parvolan share address. Open it in your browser?"));
    EXPECT_EQ(fakes->sheet->glyph, char32_t(0xF83F));
    EXPECT_EQ(fakes->sheet->openIcon, char32_t(0xF0034));
    EXPECT_EQ(fakes->launched, QStringList{code.uri});
    // done() has no message, and report shows nothing for an empty one.
    dispatcher.report(&context, VelkConnectOutcome::done());
    EXPECT_TRUE(fakes->toasts.isEmpty()) << "an opened address shows no toast";

    // Names host and port only, short enough to type by hand.
    const VelkConnectOutcome noBrowser =
        VelkConnectOutcome::failed(QStringLiteral("Couldn't open your browser. Type 192.168.1.20:9999 into it instead."));
    fakes->launches = false;
    EXPECT_EQ(handle(code), noBrowser);
    // launches is still false here, but the fake throws before it gets to that value, so this does
    // test the exception.
    fakes->launchThrows = true;
    EXPECT_EQ(handle(code), noBrowser);

    // Three launches were recorded up to here. Clearing them lets the last check show that neither
    // a refusal nor a hidden context starts one.
    fakes->launched.clear();
    fakes->opens = false;
    EXPECT_EQ(handle(code), VelkConnectOutcome::cancelled());
    // opens is still false, so the cancelled outcome alone couldn't tell a declined sheet from one
    // that was not shown. Resetting the record makes the check on it below meaningful.
    fakes->sheet.reset();
    fakes->shown = false;
    EXPECT_EQ(handle(code), VelkConnectOutcome::cancelled());
    EXPECT_FALSE(fakes->sheet) << "a sheet was shown in a context no longer shown";
    EXPECT_TRUE(fakes->launched.isEmpty());
}

// Done is success, failed is danger and needsUpdate is warning. A cancelled outcome, an empty
// message and a null context show nothing, so six calls leave three toasts.
TEST_F(VelkConnectDispatcherTest, ReportsEachOutcomeInItsTone) {
    dispatcher.report(&context, VelkConnectOutcome::done(QStringLiteral("a")));
    dispatcher.report(&context, VelkConnectOutcome::failed(QStringLiteral("b")));
    dispatcher.report(&context, VelkConnectOutcome::needsUpdate(QStringLiteral("c")));
    dispatcher.report(&context, VelkConnectOutcome::cancelled());
    dispatcher.report(&context, VelkConnectOutcome::failed(QString()));
    dispatcher.report(nullptr, VelkConnectOutcome::failed(QStringLiteral("gone")));
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(fakes->toasts, (QStringList{QStringLiteral("success a"), QStringLiteral("danger b"), QStringLiteral("warning c")}));
    fakes->shown = false;
    dispatcher.report(&context, VelkConnectOutcome::failed(QStringLiteral("hidden")));
    // Still three: a context that is out of sight gets no toast, even for a failure.
    EXPECT_EQ(fakes->toasts.size(), 3);
}

TEST_F(VelkConnectDispatcherTest, LogsWhatItHandlesWithoutTheSession) {
    QStringList lines;
    LoggingService::setSink([&lines](const LogRecord& record) { lines.append(record.line); });
    (void)handle(BrowserSessionCode{QStringLiteral("SeCrEtSeSsIoN"), std::nullopt, 1}, VelkConnectSource::scan);
    (void)handle(peerInvite(QStringLiteral("Desk")));
    // At least two, because further lines may follow. The first two are read by index, so the
    // session, which has no handler here, may log just one line before the invitation's.
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines[0].contains(QStringLiteral("[VelkConnect] Handling BrowserSessionCode(session #")));
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(", version 1) from scan")));
    // Searches all lines together, not only the one that describes the session.
    EXPECT_FALSE(lines.join(QLatin1Char('\n')).contains(QStringLiteral("SeCrEt")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("Handling PeerInviteCode(192.168.1.20:45678, Desk, universal) from paste")));
}

// The slow pairing is still waiting when reset() destroys the dispatcher, and the task must finish
// all the same. After it resumes it still has to look up a name and build the message, so whatever
// it needs for that can't depend on the destroyed object. With a pairing that finishes at once,
// the test would prove nothing.
TEST(VelkConnectDispatcherLifetimeTest, APairingOutlivesTheDispatcher) {
    auto fakes = std::make_shared<Fakes>();
    fakes->slowPairing = true;
    auto dispatcher = std::make_unique<VelkConnectDispatcher>(hooksOf(fakes));
    QObject context;
    Task<VelkConnectOutcome> pairing = dispatcher->handle(&context, peerInvite(), VelkConnectSource::paste);
    dispatcher.reset();
    EXPECT_EQ(await(std::move(pairing)), VelkConnectOutcome::done(QStringLiteral("Connected")));
}

} // namespace
