/*
 * Follows trace lines from the library's end of a messenger to the host's native log file, and
 * checks their order and shape. LibraryTrace listens on the host end, while velkTrace and a direct
 * channel call send from the other. The file may already hold lines, so the test compares only
 * those added after its first count.
 */
#include "app/core/host/platform_channels.h"
#include "app/core/log/velk_trace.h"
#include "host/native_log.h"
#include "host/library_trace.h"
#include "toolkit/messenger.h"
#include "tests/support/test_env.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace parvolan;

namespace {

QList<QByteArray> logLines() {
    // Flushing first puts lines already handed to the log into the file before it is read.
    flushNativeLog();
    QFile file(NativeLog::defaultPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> lines = file.readAll().split('\n');
    // A closing newline leaves an empty last part: "a\nb\n" splits into three parts but holds two
    // lines.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The text of a line, after its stamp ("yyyy-MM-dd HH:mm:ss.zzz ").
QByteArray textOf(const QByteArray& line) {
    // Ten characters of date, a space, twelve of time and a space make 24.
    return line.mid(24);
}

TEST(LibraryTraceTest, TheLibrarysTraceLinesReachNativeLogInCallOrder) {
    toolkit::Messenger messenger;
    LibraryTrace trace(messenger.hostEnd());
    // The library's own sender, not a stand-in for it.
    PlatformChannels::install(&messenger.libraryEnd());
    const qsizetype before = logLines().size();

    velkTrace(QStringLiteral("Hub"), QStringLiteral("first"));
    toolkit::MethodChannel audio(messenger.libraryEnd(), QStringLiteral("parvolan/audio"));
    audio.invokeMethodDetached(QStringLiteral("trace"), 42); // not a text: an empty line
    velkTrace(QStringLiteral("Peer"), QStringLiteral("second\nspans two lines"));
    // Nothing answers "capture". Waiting for that reply also gives the detached trace calls sent
    // before it time to arrive.
    EXPECT_THROW(test::await(audio.call(QStringLiteral("capture"))), toolkit::MissingPluginException);

    const QList<QByteArray> lines = logLines().mid(before);
    // Three traces make four lines, since the newline inside the last text starts a line that has
    // no stamp.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(textOf(lines[0]), "[Hub] first");
    EXPECT_EQ(textOf(lines[1]), "");
    EXPECT_EQ(lines[1].size(), 24); // the stamp and one space
    EXPECT_EQ(textOf(lines[2]), "[Peer] second");
    EXPECT_EQ(lines[3], "spans two lines");
    // The messenger is local to this test, so its address must not stay installed after it.
    PlatformChannels::install(nullptr);
}

} // namespace
