// The clipboard as other X11 programs see it: files and text written through the files channel are
// read by another client (xclip), and what another client puts there is read back, each change
// counted once. Runs on a real X server only (the DesktopE2E.X11Clipboard test gives it Xvfb).
#include "host/file_drag.h"
#include "tests/support/test_env.h"
#include "toolkit/method_channel.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QWindow>

#include <gtest/gtest.h>

using namespace parvolan;
using parvolan::test::await;
using parvolan::test::runUntil;

namespace {

class X11ClipboardTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QWindow window;
    toolkit::Messenger messenger;
    FileDrag files{messenger.hostEnd(), &window, QGuiApplication::clipboard()};
    toolkit::MethodChannel library{messenger.libraryEnd(), QStringLiteral("parvolan/files")};

    void SetUp() override {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X server (QT_QPA_PLATFORM=xcb)";
        if (QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty())
            GTEST_SKIP() << "needs xclip";
        library.setMethodCallHandler(
            [](const toolkit::MethodCall&, toolkit::MethodResult result) { result.success(QVariant()); });
    }

    QString file(const QString& name) {
        QFile out(dir.filePath(name));
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("x");
        return out.fileName();
    }

    QVariant call(const QString& method, const QVariant& arguments = {}) {
        return await(library.call(method, arguments));
    }

    // Runs xclip while this process keeps answering selection requests (it owns the clipboard).
    QByteArray xclip(const QStringList& arguments, const QByteArray& input = {}) {
        QProcess process;
        process.start(QStringLiteral("xclip"), arguments);
        EXPECT_TRUE(process.waitForStarted(5000));
        if (!input.isNull()) {
            process.write(input);
            process.closeWriteChannel();
        }
        EXPECT_TRUE(runUntil([&process] { return process.state() == QProcess::NotRunning; }, 10000));
        return process.readAllStandardOutput();
    }
};

TEST_F(X11ClipboardTest, FilesAndTextRoundTripThroughAnotherClient) {
    const QString a = file("a b.txt");
    const QString b = file("c.txt");
    const qint64 start = call(QStringLiteral("changeCount")).toLongLong();

    // Written here, read by another program: the URI list and the file manager's copied-files list.
    call(QStringLiteral("writeFiles"), QVariantMap{{"paths", QVariantList{a, b}}});
    EXPECT_EQ(call(QStringLiteral("changeCount")).toLongLong(), start + 1);
    const QByteArray uris = xclip({"-o", "-selection", "clipboard", "-t", "text/uri-list"});
    EXPECT_EQ(uris.split('\n').first().trimmed(), QUrl::fromLocalFile(a).toEncoded());
    EXPECT_TRUE(uris.contains(QUrl::fromLocalFile(b).toEncoded()));
    EXPECT_EQ(xclip({"-o", "-selection", "clipboard", "-t", "x-special/gnome-copied-files"}),
              "copy\n" + QUrl::fromLocalFile(a).toEncoded() + "\n" + QUrl::fromLocalFile(b).toEncoded());

    // Text held here reaches the other program as plain text.
    call(QStringLiteral("holdText"), QVariantMap{{"text", QStringLiteral("héllo")}});
    EXPECT_EQ(xclip({"-o", "-selection", "clipboard", "-t", "UTF8_STRING"}), QStringLiteral("héllo").toUtf8());
    const qint64 afterText = call(QStringLiteral("changeCount")).toLongLong();
    EXPECT_EQ(afterText, start + 2);

    // Files copied by another program are read back here, and that change counts once.
    xclip({"-i", "-selection", "clipboard", "-t", "text/uri-list"}, QUrl::fromLocalFile(b).toEncoded() + "\r\n");
    ASSERT_TRUE(runUntil([&] { return call(QStringLiteral("changeCount")).toLongLong() > afterText; }));
    EXPECT_EQ(call(QStringLiteral("changeCount")).toLongLong(), afterText + 1);
    EXPECT_EQ(call(QStringLiteral("readFiles")).toStringList(), QStringList{b});
}

} // namespace
