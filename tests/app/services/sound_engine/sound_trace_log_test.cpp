// The trace other devices write here: one line per message whatever the text holds, kept
// across runs, and emptied once it passes its cap.

#include "app/services/sound_engine/sound_trace_log.h"

#include "tests/support/test_env.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::test;

namespace {

QDateTime noon() { return QDateTime(QDate(2026, 3, 1), QTime(12, 3, 4, 56)); }

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(SoundTraceLog, ALineCannotBreakIntoForgedLines) {
    QTemporaryDir dir;
    const QString path = dir.filePath(SoundTraceLog::kFileName);
    SoundTraceLog log(path, noon);
    log.write(QStringLiteral("Phone"), QStringLiteral("x"));
    log.write(QStringLiteral("Ph\none"), QStringLiteral("a\r\n12:00:00.000 Desk: forged\x1b[2J\u2028end"));
    await(log.flushed());
    EXPECT_EQ(contents(path), QByteArray("12:03:04.056 Phone: x\n"
                                         "12:03:04.056 Ph one: a  12:00:00.000 Desk: forged [2J end\n"));
}

TEST(SoundTraceLog, KeepsAppendingAcrossRunsUntilItPassesItsCap) {
    QTemporaryDir dir;
    const QString path = dir.filePath(SoundTraceLog::kFileName);
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(SoundTraceLog::kCap - 100, 'o'));
    }
    {
        SoundTraceLog log(path, noon);
        log.write(QStringLiteral("Phone"), QStringLiteral("first"));
        await(log.flushed());
    }
    EXPECT_EQ(QFileInfo(path).size(), SoundTraceLog::kCap - 100 + 26);
    // A new run finds it under the cap and goes on; once a line takes it past, the next empties it.
    SoundTraceLog log(path, noon);
    log.write(QStringLiteral("Phone"), QString(80, 'y'));
    log.write(QStringLiteral("Phone"), QStringLiteral("after"));
    await(log.flushed());
    EXPECT_EQ(contents(path), QByteArray("12:03:04.056 Phone: after\n"));

    // A file already past the cap is emptied by the first line of a run.
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(SoundTraceLog::kCap, 'o'));
    }
    SoundTraceLog again(path, noon);
    again.write(QStringLiteral("Phone"), QStringLiteral("x"));
    await(again.flushed());
    EXPECT_EQ(contents(path), QByteArray("12:03:04.056 Phone: x\n"));
}
