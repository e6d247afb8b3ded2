/*
 * Opens files on connected desktops through a queue: a desktop polls with its id and address, an
 * open puts a command in its queue, and the next poll takes it out. A desktop has to poll before
 * anything can be opened on it. Without playback an open ends once it is queued; with playback it
 * waits until the desktop acknowledges the request, falls silent or takes too long. Silence is
 * measured on a clock the tests move by hand, so no test has to sit through those seconds.
 */
#include "app/core/async/detached.h"
#include "app/core/fs/file_system_exception.h"
#include "app/services/file_server/desktop_commands.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::test;
using Reason = DesktopCommandError::Reason;

namespace {

QString desktopId(int n) {
    // Pads with zeros to 64 lower-case hex digits, the form the polls accept: 0xabc becomes 61
    // zeros followed by "abc".
    return QStringLiteral("%1").arg(n, 64, 16, QLatin1Char('0'));
}

// The failure an open ended with: a reason's text or a file error's sentence; empty: success.
QString outcomeOf(Task<void> task) {
    try {
        // Runs the task to its end. An exception of a type not caught below passes through and
        // fails the test.
        await(std::move(task));
        return {};
    } catch (const DesktopCommandError& e) {
        return e.message();
    } catch (const FileSystemException& e) {
        return e.message();
    }
}

// Gives each test a fresh command queue and a small folder tree with one shared file, one private
// file and one outside the shared root.
class DesktopCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Reads the member at the moment of each call, so a test that moves clock changes the time
        // for commands that already exist.
        options.now = [this] { return clock; };
        commands = std::make_unique<DesktopCommands>(options);
        root = QDir(folder.path()).filePath(QStringLiteral("root"));
        QDir().mkpath(root + QStringLiteral("/.private"));
        QDir().mkpath(root + QStringLiteral("/films"));
        touch(root + QStringLiteral("/films/a.mp4"));
        touch(root + QStringLiteral("/.private/b.mp4"));
        touch(folder.filePath(QStringLiteral("outside.mp4")));
        // The link lies inside the shared root while its target lies beside it, which tells a
        // check of the path's text from a check of where the path leads.
        QFile::link(folder.filePath(QStringLiteral("outside.mp4")), root + QStringLiteral("/films/link.mp4"));
    }
    static void touch(const QString& path) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // An open with playback started and left running; its outcome lands in `*outcome`.
    void startOpen(const QString& id, std::shared_ptr<std::optional<QString>> outcome) {
        // Passing a playback is what makes the open wait for an answer. The three values come back
        // in the command that the desktop fetches.
        startDetachedOpen(commands->open(id, root + QStringLiteral("/films/a.mp4"), root, DesktopPlayback{1500, 1.5, true}),
                          outcome);
    }
    static void startDetachedOpen(Task<void> task, std::shared_ptr<std::optional<QString>> outcome) {
        // The task and the slot are parameters and not captures: a coroutine keeps its parameters
        // in its own frame, while captures would vanish with the temporary lambda at the first
        // suspension.
        startDetached([](Task<void> running, std::shared_ptr<std::optional<QString>> into) -> Task<void> {
            // The slot has three readings: no value while the open still runs, an empty string
            // after success, and the error's text after a failure.
            QString failure;
            try {
                co_await std::move(running);
            } catch (const DesktopCommandError& e) {
                failure = e.message();
            }
            *into = failure;
        }(std::move(task), std::move(outcome)), QStringLiteral("DesktopCommandsTest"));
    }

    QDateTime clock = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);
    DesktopCommandsOptions options;
    // Declared after clock and options, so it is destroyed before the clock that its time callback
    // reads.
    std::unique_ptr<DesktopCommands> commands;
    QTemporaryDir folder;
    QString root;
};

TEST_F(DesktopCommandsTest, PollsCheckTheIdAndBindItToItsAddress) {
    // One digit too few, upper-case letters, and nothing at all. The second uses 0xabc because
    // desktopId(1) has no letters that toUpper could change.
    const QList<QPair<QString, Reason>> refused{
        {desktopId(1).left(63), Reason::invalidSession},
        {desktopId(0xabc).toUpper(), Reason::invalidSession},
        {QString(), Reason::invalidSession},
    };
    for (const auto& [id, reason] : refused) {
        try {
            commands->poll(id, QStringLiteral("10.0.0.2"));
            ADD_FAILURE() << id.toStdString();
        } catch (const DesktopCommandError& e) {
            EXPECT_EQ(e.reason(), reason);
        }
    }
    EXPECT_TRUE(commands->poll(desktopId(1), QStringLiteral("10.0.0.2")).isEmpty());
    try {
        commands->poll(desktopId(1), QStringLiteral("10.0.0.3"));
        ADD_FAILURE() << "polled from a second address";
    } catch (const DesktopCommandError& e) {
        EXPECT_EQ(e.reason(), Reason::sessionMismatch);
    }
    // The refused poll left the binding alone: one desktop is listed, still under its first
    // address.
    EXPECT_EQ(commands->connected(),
              (QList<QJsonObject>{{{QStringLiteral("id"), desktopId(1)}, {QStringLiteral("address"), QStringLiteral("10.0.0.2")}}}));
}

// Sixteen at most; one silent for more than 20 seconds is dropped and makes room.
TEST_F(DesktopCommandsTest, SilentDesktopsAreDroppedAndMakeRoom) {
    // Polled one second before the others, so that later exactly this desktop is past the limit.
    commands->poll(desktopId(0), QStringLiteral("10.0.0.1"));
    clock = clock.addSecs(1);
    for (int n = 1; n < DesktopCommands::kMaxDesktops; ++n)
        commands->poll(desktopId(n), QStringLiteral("10.0.0.1"));
    // Ids 0 to 15 already fill the sixteen places, and nobody has been silent long enough to give
    // one up.
    EXPECT_THROW(commands->poll(desktopId(16), QStringLiteral("10.0.0.1")), DesktopCommandError);
    clock = clock.addSecs(20); // the first is 21 seconds silent, the rest 20
    EXPECT_NO_THROW(commands->poll(desktopId(16), QStringLiteral("10.0.0.1")));
    EXPECT_EQ(commands->connected().size(), DesktopCommands::kMaxDesktops);
    // The dropped desktop was the oldest, id 0, so the list now begins with id 1.
    EXPECT_EQ(commands->connected().first().value(u"id").toString(), desktopId(1));
}

TEST_F(DesktopCommandsTest, AnOpenWithoutPlaybackWaitsInTheQueue) {
    commands->poll(desktopId(1), QStringLiteral("10.0.0.2"));
    // The await returns although nobody has fetched the command yet: without playback there is no
    // answer to wait for, which is also why the command carries no requestId.
    EXPECT_EQ(outcomeOf(commands->open(desktopId(1), root + QStringLiteral("/films/a.mp4"), root, std::nullopt)), QString());
    const QJsonArray fetched = commands->poll(desktopId(1), QStringLiteral("10.0.0.2"));
    ASSERT_EQ(fetched.size(), 1);
    const QJsonObject command = fetched[0].toObject();
    EXPECT_EQ(command.value(u"type").toString(), QStringLiteral("open-file"));
    EXPECT_EQ(command.value(u"name").toString(), QStringLiteral("a.mp4"));
    EXPECT_TRUE(command.value(u"path").toString().endsWith(u"/root/films/a.mp4"));
    EXPECT_FALSE(command.contains(u"requestId"));
    EXPECT_TRUE(commands->poll(desktopId(1), QStringLiteral("10.0.0.2")).isEmpty()) << "fetched once";
}

TEST_F(DesktopCommandsTest, OpensFailForPrivateOutsideFullOrUnknown) {
    commands->poll(desktopId(1), QStringLiteral("10.0.0.2"));
    struct Case {
        QString file;
        QString failure;
    };
    // A missing file gets the same sentence as one outside the root. The last path does lead to a
    // real file, so it is refused for its place and not for being absent.
    const QList<Case> cases{
        {root + QStringLiteral("/.private/b.mp4"), QStringLiteral("Private files cannot be opened on desktop")},
        {root + QStringLiteral("/films/link.mp4"), QStringLiteral("This file is outside shared storage")},
        {root + QStringLiteral("/films/missing.mp4"), QStringLiteral("This file is outside shared storage")},
        {root + QStringLiteral("/../outside.mp4"), QStringLiteral("This file is outside shared storage")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(outcomeOf(commands->open(desktopId(1), c.file, root, std::nullopt)), c.failure) << c.file.toStdString();
    EXPECT_EQ(outcomeOf(commands->open(desktopId(2), root + QStringLiteral("/films/a.mp4"), root, std::nullopt)),
              QStringLiteral("Desktop disconnected. Reconnect and try again."));
    // The queue takes its full number here, which shows that the refused opens above left nothing
    // in it.
    for (int n = 0; n < DesktopCommands::kMaxPending; ++n)
        EXPECT_EQ(outcomeOf(commands->open(desktopId(1), root + QStringLiteral("/films/a.mp4"), root, std::nullopt)), QString());
    EXPECT_EQ(outcomeOf(commands->open(desktopId(1), root + QStringLiteral("/films/a.mp4"), root, std::nullopt)),
              QStringLiteral("Wait for the desktop to finish opening files"));
}

// An open with playback ends with the desktop's answer, its silence, or the wait running out.
TEST_F(DesktopCommandsTest, AnOpenWithPlaybackEndsWithTheDesktopsAnswer) {
    const QString address = QStringLiteral("10.0.0.2");
    commands->poll(desktopId(1), address);
    const auto fetchOne = [&] {
        // Gathered: the wait asks more than once, and each poll empties the queue.
        QJsonArray fetched;
        // Polling repeats until a command shows up, so the helper does not depend on the open
        // having reached the queue by the first poll.
        EXPECT_TRUE(runUntil([&] {
            for (const QJsonValue& command : commands->poll(desktopId(1), address))
                fetched.append(command);
            return !fetched.isEmpty();
        }));
        return fetched.first().toObject();
    };

    auto ready = std::make_shared<std::optional<QString>>();
    startOpen(desktopId(1), ready);
    const QJsonObject command = fetchOne();
    // Numbers and flags arrive as text, so they are compared as strings.
    EXPECT_EQ(command.value(u"positionMs").toString(), QStringLiteral("1500"));
    EXPECT_EQ(command.value(u"speed").toString(), QStringLiteral("1.5"));
    EXPECT_EQ(command.value(u"autoplay").toString(), QStringLiteral("true"));
    const QString requestId = command.value(u"requestId").toString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[a-f0-9]{32}$")).match(requestId).hasMatch());
    // A wrong request id and a wrong address are both refused, and neither ends the open: its slot
    // is still without a value afterwards.
    EXPECT_THROW(commands->acknowledge(desktopId(1), address, QString(32, u'0'), true), DesktopCommandError);
    EXPECT_THROW(commands->acknowledge(desktopId(1), QStringLiteral("10.0.0.3"), requestId, true), DesktopCommandError);
    EXPECT_FALSE(ready->has_value());
    commands->acknowledge(desktopId(1), address, requestId, true);
    // Read straight after the acknowledgement, with no wait between: the open has finished by the
    // time acknowledge returns.
    EXPECT_EQ(*ready, QString());
    EXPECT_THROW(commands->acknowledge(desktopId(1), address, requestId, true), DesktopCommandError) << "answered once";

    auto refused = std::make_shared<std::optional<QString>>();
    startOpen(desktopId(1), refused);
    commands->acknowledge(desktopId(1), address, fetchOne().value(u"requestId").toString(), false);
    EXPECT_EQ(*refused, QStringLiteral("Browser could not autoplay. Allow playback and try again."));

    // Unfetched when the desktop falls silent: dropped with it.
    auto silent = std::make_shared<std::optional<QString>>();
    startOpen(desktopId(1), silent);
    fetchOne();
    clock = clock.addSecs(21);
    // Asking who is connected is enough to drop the desktop, 21 seconds silent against a limit of
    // 20, and that also ends the open waiting on it.
    EXPECT_TRUE(commands->connected().isEmpty());
    EXPECT_EQ(*silent, QStringLiteral("Desktop disconnected"));
}

TEST_F(DesktopCommandsTest, AnUnansweredOpenGivesUpAndLeavesTheQueue) {
    options.answerWait = std::chrono::milliseconds(20);
    // Built anew so that the shorter wait takes effect; the desktop polls again afterwards because
    // the new object knows none.
    commands = std::make_unique<DesktopCommands>(options);
    commands->poll(desktopId(1), QStringLiteral("10.0.0.2"));
    auto outcome = std::make_shared<std::optional<QString>>();
    startOpen(desktopId(1), outcome);
    // This wait runs in real time: the test's clock stands still, so the desktop does not count as
    // silent and the open ends for lack of an answer.
    ASSERT_TRUE(runUntil([&] { return outcome->has_value(); }));
    EXPECT_EQ(*outcome, QStringLiteral("The desktop did not answer. Try again."));
    // The command was never fetched, so an empty poll proves that giving up took it out of the
    // queue.
    EXPECT_TRUE(commands->poll(desktopId(1), QStringLiteral("10.0.0.2")).isEmpty());
}

} // namespace
