/*
 * Checks where the log puts its file and which bytes it leaves there, using real files in
 * temporary folders. A clock handed to the log makes the stamps predictable, so the expected
 * content can be built beforehand. Lines are appended, then flushed or left to the destructor, and
 * the file is read after that, since an earlier read could miss lines still queued. The last two
 * tests append from several threads to pin down the order of lines.
 */
#include "host/native_log.h"
#include "tests/support/test_env.h"

#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

using namespace parvolan;

namespace {

// Month, day, minute and second have one digit and the milliseconds two, so a stamp without zero
// padding would not match "2024-03-05 19:08:09.045".
const QDateTime kBase(QDate(2024, 3, 5), QTime(19, 8, 9, 45));

// A file that can't be opened reads as empty, so a missing file fails the comparisons with
// expected content instead of stopping the test here.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Each call of the clock is one millisecond after the previous one, so a stamp tells which call
// it came from.
NativeLog::Clock steppingClock(std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>()) {
    // fetch_add returns the value before the addition, so the first call gives kBase itself.
    // Copies of the clock share one counter through the pointer, and it is atomic because the log
    // may be called from several threads. The default argument is evaluated anew for each
    // steppingClock(), so each log starts at step 0.
    return [calls] { return kBase.addMSecs(calls->fetch_add(1)); };
}

QString stampOf(int step) {
    // Step 3 is 45 + 3 ms and gives "2024-03-05 19:08:09.048".
    return kBase.addMSecs(step).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

TEST(NativeLogTest, FirstLineCreatesThePrivateFolderAndTheFile) {
    // A state folder no one wrote to yet: the process-wide log of the host features that other
    // tests of this program drove has already made the sandbox's own.
    QTemporaryDir fresh;
    const QByteArray saved = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", QFile::encodeName(fresh.path()));
    // A failed ASSERT returns from the test at once; the guard puts the variable back on that way
    // out too.
    const auto restore = qScopeGuard([&] { qputenv("XDG_STATE_HOME", saved); });
    const QString state = fresh.path();
    const QString path = NativeLog::defaultPath();
    ASSERT_EQ(path, state + QStringLiteral("/Parvolan/native.log"));
    ASSERT_FALSE(QFileInfo::exists(state + QStringLiteral("/Parvolan")));

    NativeLog log(path, steppingClock());
    log.append(QStringLiteral("[boot] hello"));
    log.flush();

    EXPECT_EQ(readAll(path), QByteArray("2024-03-05 19:08:09.045 [boot] hello\n"));
    // Qt keeps permissions as one hex digit per class, with group and others in the lowest two. A
    // folder with mode 0700 gives 0x7700, which leaves 0 under this mask.
    EXPECT_EQ(QFileInfo(state + QStringLiteral("/Parvolan")).permissions().toInt() & 0x0077, 0)
        << "the log folder is for its owner only";
}

TEST(NativeLogTest, DefaultPathFallsBackToHomeWhenTheStateFolderIsUnsetOrRelative) {
    const QByteArray saved = qgetenv("XDG_STATE_HOME");
    const QString home = qEnvironmentVariable("HOME");
    // The empty value stands for an unset variable. A relative one must be ignored as well, or the
    // log's place would depend on the working directory.
    for (const QByteArray& value : {QByteArray(), QByteArray("relative/state")}) {
        SCOPED_TRACE(value.constData());
        if (value.isEmpty())
            qunsetenv("XDG_STATE_HOME");
        else
            qputenv("XDG_STATE_HOME", value);
        EXPECT_EQ(NativeLog::defaultPath(), home + QStringLiteral("/.local/state/Parvolan/native.log"));
    }
    // The checks above are EXPECTs, which don't return on failure, so this line is reached and
    // later tests see the old value.
    qputenv("XDG_STATE_HOME", saved);
}

TEST(NativeLogTest, EachLineIsTheStampOfItsCallASpaceTheTextAndALineFeed) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("native.log"));
    NativeLog log(path, steppingClock());
    // The line feed inside a text is written as it is, so that entry spans two lines of the file
    // and its second line has no stamp. The percent signs would come out changed if the text were
    // ever used as a format.
    const QStringList texts = {
        QStringLiteral(""),
        QStringLiteral("[audio] capture started"),
        QStringLiteral("two\nlines"),
        QStringLiteral("Zoë’s phone ✓ 100% %s %n"),
    };
    QByteArray expected;
    for (int i = 0; i < texts.size(); ++i) {
        log.append(texts[i]);
        // Holds only if the clock is read exactly once per append: the four entries carry .045 to
        // .048.
        expected += (stampOf(i) + QLatin1Char(' ') + texts[i] + QLatin1Char('\n')).toUtf8();
    }
    log.flush();

    EXPECT_EQ(readAll(path), expected);
    EXPECT_TRUE(readAll(path).startsWith("2024-03-05 19:08:09.045 \n")) << "an empty text is the stamp and a space";
}

TEST(NativeLogTest, AFileOverTheLimitIsDroppedAndOneAtTheLimitStays) {
    struct Case {
        qint64 size;
        bool kept;
    };
    // The limit itself is still allowed: a file of kMaxFileBytes is kept, one byte more and it is
    // dropped.
    for (const Case c : {Case{NativeLog::kMaxFileBytes, true}, Case{NativeLog::kMaxFileBytes + 1, false}}) {
        SCOPED_TRACE(c.size);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("native.log"));
        const QByteArray old(c.size, 'x');
        {
            // The inner block closes the file, so all of its bytes are on disk before the log
            // looks at the size.
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            ASSERT_EQ(file.write(old), c.size);
        }

        NativeLog log(path, steppingClock());
        log.append(QStringLiteral("next"));
        log.flush();

        const QByteArray line = "2024-03-05 19:08:09.045 next\n";
        const QByteArray content = readAll(path);
        if (c.kept) {
            // The line is 29 bytes long, so a kept file ends up 29 bytes over the limit.
            EXPECT_EQ(content.size(), c.size + line.size());
            EXPECT_TRUE(content.startsWith(old.left(64)));
            EXPECT_TRUE(content.endsWith(line));
        } else {
            EXPECT_EQ(content, line);
        }
    }
}

TEST(NativeLogTest, AnUnwritableLocationLosesTheLinesButNeverBlocksOrFails) {
    QTemporaryDir dir;
    // An ordinary file stands where a folder is needed. Creating anything below it fails even for
    // root, which a folder without write permission would not ensure.
    const QString blocker = dir.filePath(QStringLiteral("not-a-folder"));
    {
        QFile file(blocker);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    NativeLog log(blocker + QStringLiteral("/Parvolan/native.log"), steppingClock());
    log.append(QStringLiteral("lost"));
    log.append(QStringLiteral("lost too"));
    log.flush();
    EXPECT_FALSE(QFileInfo::exists(blocker + QStringLiteral("/Parvolan")));
}

TEST(NativeLogTest, DestroyingTheLogWritesWhatIsStillQueued) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("native.log"));
    {
        // No flush here: the closing brace runs the destructor, which has to write the queue
        // before the file is read.
        NativeLog log(path, steppingClock());
        for (int i = 0; i < 50; ++i)
            log.append(QString::number(i));
    }
    EXPECT_EQ(readAll(path).count('\n'), 50);
    EXPECT_TRUE(readAll(path).endsWith(" 49\n"));
}

// Lines from racing threads are whole, none is lost, each thread's lines keep their order, and
// stamps rise through the file, so the file order is the order of the calls.
TEST(NativeLogTest, ConcurrentLinesAreWholeCompleteAndInCallOrder) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("native.log"));
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    {
        NativeLog log(path, steppingClock());
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&log, t] {
                for (int i = 0; i < kLines; ++i)
                    log.append(QStringLiteral("[thread %1] line %2 of a fairly long text").arg(t).arg(i));
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        log.flush();
    }

    const QString content = QString::fromUtf8(readAll(path));
    ASSERT_TRUE(content.endsWith(QLatin1Char('\n')));
    // Without dropping the final line feed, split would add an empty 801st piece.
    const QStringList lines = content.chopped(1).split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), kThreads * kLines);
    static const QRegularExpression shape(
        QStringLiteral("^(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}) \\[thread (\\d)\\] line (\\d+) of a "
                       "fairly long text$"));
    std::vector<int> next(kThreads, 0);
    for (int n = 0; n < lines.size(); ++n) {
        const QRegularExpressionMatch match = shape.match(lines[n]);
        ASSERT_TRUE(match.hasMatch()) << lines[n].toStdString();
        // Line n must carry step n, from .045 up to .844 for the 800 lines. This holds only if a
        // line's stamp and its place in the file are settled together; otherwise two threads could
        // swap between them.
        EXPECT_EQ(match.captured(1), stampOf(n)) << "line " << n;
        const int thread = match.captured(2).toInt();
        // The pattern lets digits 4 to 9 through, which would index past the end of next.
        ASSERT_LT(thread, kThreads);
        EXPECT_EQ(match.captured(3).toInt(), next[thread]++) << "thread " << thread;
    }
}

// A line logged after another thread's line has returned is written after it: A logs, then lets
// B log, many times over.
TEST(NativeLogTest, ALineLoggedAfterAnotherThreadsLineComesAfterIt) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("native.log"));
    constexpr int kRounds = 100;
    QByteArray expected;
    {
        // With a fixed clock the stamps are all equal, so nothing but the position in the file
        // shows the order.
        NativeLog log(path, [] { return kBase; });
        for (int round = 0; round < kRounds; ++round) {
            std::promise<void> aDone;
            std::future<void> aDoneSeen = aDone.get_future();
            // B is started first but waits until A's append has returned, so the two calls never
            // overlap.
            std::thread b([&log, &aDoneSeen, round] {
                aDoneSeen.wait();
                log.append(QStringLiteral("B %1").arg(round));
            });
            std::thread a([&log, &aDone, round] {
                log.append(QStringLiteral("A %1").arg(round));
                aDone.set_value();
            });
            a.join();
            b.join();
            // One arg call replaces both %1 markers with the round.
            expected += QStringLiteral("2024-03-05 19:08:09.045 A %1\n2024-03-05 19:08:09.045 B %1\n")
                            .arg(round)
                            .toUtf8();
        }
        log.flush();
    }
    EXPECT_EQ(readAll(path), expected);
}

} // namespace
