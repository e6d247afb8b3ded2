// The host's "parvolan/set_as" feature through the messenger, against the real desktop Trash
// of the test's private data folder, and the library's trash going through it end to end.
#include "host/set_as.h"

#include "app/core/host/platform_channels.h"
#include "app/services/files/local_files_service.h"
#include "tests/support/test_env.h"
#include "toolkit/messenger.h"
#include "toolkit/method_channel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <optional>

#include <gtest/gtest.h>

namespace parvolan {
namespace {

using test::await;

std::string text(const QString& s) {
    return s.toStdString();
}

// Makes the parent folders first. A failed assertion leaves only this helper, so the calling test
// goes on with the failure recorded.
void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << text(path);
    file.write(bytes);
}

// A file that cannot be opened gives a marker instead of nothing, so it is not mistaken for an
// empty file.
QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The answer of one call as text; "not implemented" when no handler took it.
QString answerText(QCoro::Task<QVariant> call) {
    // The exception becomes plain text, so a call nobody handles can be compared like any other
    // answer.
    try {
        return await(std::move(call)).toString();
    } catch (const toolkit::MissingPluginException&) {
        return QStringLiteral("not implemented");
    }
}

// Joins the host feature and a library channel through one messenger in the same process. The
// tests call by method name and compare the text that comes back, "ok" or "error:" with a reason.
class SetAsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The Trash is looked for under the data folder of the environment, the same variable that
        // a later test changes to block it.
        m_trash = QDir(QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"))).filePath(QStringLiteral("Trash"));
        ASSERT_TRUE(m_home.isValid());
    }

    QString call(const QString& method, const QVariant& arguments) { return answerText(m_library.call(method, arguments)); }

    // The feature and the channel are built on the ends of the messenger, so it has to stand
    // before them and outlive them.
    toolkit::Messenger m_messenger;
    SetAs m_feature{m_messenger.hostEnd()};
    toolkit::MethodChannel m_library{m_messenger.libraryEnd(), QStringLiteral("parvolan/set_as")};
    // Inside the private home, so the items share a disk with the Trash.
    QTemporaryDir m_home{QDir::homePath() + QStringLiteral("/set-as-XXXXXX")};
    QString m_trash;
};

TEST_F(SetAsTest, TrashMovesFilesAndFoldersToTheDesktopTrash) {
    // The same checks run for a single file and for a folder with something in it, which must move
    // as a whole.
    for (const QString& name : {QStringLiteral("note.txt"), QStringLiteral("Folder")}) {
        const QString item = m_home.filePath(name);
        if (name == QLatin1String("Folder"))
            write(item + QStringLiteral("/inside.txt"), "inside");
        else
            write(item, "note");

        const QString answer = call(QStringLiteral("trash"), QVariantMap{{QStringLiteral("path"), item}});

        ASSERT_TRUE(answer.startsWith(QLatin1String("ok:"))) << text(answer);
        // Drops the three characters of "ok:", which leaves the full path of the item in the
        // Trash.
        const QString inTrash = answer.mid(3);
        EXPECT_EQ(QFileInfo(inTrash).path(), m_trash + QStringLiteral("/files")) << text(inTrash);
        EXPECT_TRUE(QFileInfo(inTrash).exists());
        EXPECT_FALSE(QFileInfo(item).exists());
        // The record is named after the item as it is called in the Trash, which can differ from
        // its old name when that was already taken there.
        const QString info = m_trash + QStringLiteral("/info/") + QFileInfo(inTrash).fileName() + QStringLiteral(".trashinfo");
        EXPECT_TRUE(contents(info).startsWith("[Trash Info]\n")) << text(info);
    }
}

TEST_F(SetAsTest, PathChecksComeFirstAndFailuresAreAnswers) {
    write(m_home.filePath(QStringLiteral("here.txt")), "x");
    const QString here = m_home.filePath(QStringLiteral("here.txt"));
    const QString gone = m_home.filePath(QStringLiteral("gone.txt"));
    // The rows show the order of the checks. An argument without a text path gives "No file" and a
    // path to nothing gives "no longer here", even for the unknown method "someday". Only with an
    // existing file does the method name count, and then the call is left unhandled.
    const struct {
        const char* method;
        QVariant arguments;
        QString answer;
    } cases[] = {
        {"trash", QVariantMap{{QStringLiteral("path"), 42}}, QStringLiteral("error:No file")},
        {"trash", QVariant(), QStringLiteral("error:No file")},
        {"trash", QVariantList{here}, QStringLiteral("error:No file")},
        {"trash", QVariantMap{{QStringLiteral("path"), gone}}, QStringLiteral("error:This file is no longer here")},
        {"someday", QVariantMap{}, QStringLiteral("error:No file")},
        {"someday", QVariantMap{{QStringLiteral("path"), gone}}, QStringLiteral("error:This file is no longer here")},
        {"someday", QVariantMap{{QStringLiteral("path"), here}}, QStringLiteral("not implemented")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(call(QString::fromUtf8(c.method), c.arguments), c.answer) << c.method << " " << text(c.arguments.toString());
    // The rows that name this file must not have moved it.
    EXPECT_TRUE(QFileInfo(here).exists());
}

TEST_F(SetAsTest, ATrashThatCannotBeMadeAnswersAnError) {
    // A plain file where the Trash folder belongs: nothing can be moved into it.
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    const QString blockedHome = m_home.filePath(QStringLiteral("data"));
    write(blockedHome + QStringLiteral("/Trash"), "not a folder");
    // The variable holds for the whole process, so it is put back right after the call, before
    // later tests read it in their set-up.
    qputenv("XDG_DATA_HOME", QFile::encodeName(blockedHome));
    write(m_home.filePath(QStringLiteral("kept.txt")), "kept");

    const QString answer = SetAs::moveToTrash(m_home.filePath(QStringLiteral("kept.txt")));
    qputenv("XDG_DATA_HOME", dataHome);

    EXPECT_EQ(answer, QStringLiteral("error:The Trash cannot be used: Not a directory"));
    // A failed move must leave the item where it was, with its contents.
    EXPECT_EQ(contents(m_home.filePath(QStringLiteral("kept.txt"))), "kept");
    // Nor may the item end up in a "files" folder under the working directory, where a Trash path
    // that came out empty or relative could lead.
    EXPECT_FALSE(QFileInfo::exists(QDir::currentPath() + QStringLiteral("/files/kept.txt")));
}

// The library's trash against this feature: the item lands in the desktop Trash, the library
// hears where, and moving it back from there restores it whole.
TEST_F(SetAsTest, LibraryTrashGoesThroughTheHostAndTheItemCanComeBack) {
    // Installs a pointer to the fixture's own messenger for the whole process. It must be taken
    // out again before the fixture ends.
    PlatformChannels::install(&m_messenger.libraryEnd());
    std::vector<std::optional<QString>> changes;
    // The callback writes to a local list by reference, so the watch is released before that list
    // goes out of scope.
    std::shared_ptr<void> watch =
        LocalFilesService::watchLocalChanges([&](const LocalFilesService::LocalChange& change) { changes.push_back(change.gone); });
    const QString item = m_home.filePath(QStringLiteral("report.txt"));
    write(item, "quarterly");
    const LocalFilesService files(QDir::homePath());

    const std::optional<QString> inTrash = await(files.trash(item));

    watch.reset();
    // Done before the assertions, since a failed ASSERT returns at once and would leave the
    // pointer to a destroyed messenger behind.
    PlatformChannels::install(nullptr);
    ASSERT_TRUE(inTrash.has_value());
    EXPECT_TRUE(inTrash->startsWith(m_trash + QStringLiteral("/files/"))) << text(*inTrash);
    EXPECT_FALSE(QFileInfo(item).exists());
    // One change is expected, and it names the place the item has left, not its place in the
    // Trash.
    EXPECT_EQ(changes, std::vector<std::optional<QString>>{item});

    ASSERT_TRUE(QFile::rename(*inTrash, item));
    EXPECT_EQ(contents(item), "quarterly");
}

} // namespace
} // namespace parvolan

namespace parvolan {
namespace {

// The desktop's side of reveal and the background, on a private bus.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    // Collects the URIs of all calls in the order they arrive, so a test can check the sequence as
    // well as the items.
    QStringList shown;
public slots:
    void ShowItems(const QStringList& uris, const QString&) { shown << uris; }
};

class FakeWallpaperPortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Wallpaper")
public:
    QStringList set;
public slots:
    QDBusObjectPath SetWallpaperURI(const QString&, const QString& uri, const QVariantMap&, const QDBusMessage& message) {
        // The ending .txt stands for any file the desktop will not take as a picture, which lets
        // one fake play both success and failure.
        if (uri.endsWith(QLatin1String(".txt"))) {
            // Tells Qt not to send the return value as the reply. The error sent by hand is then
            // the only answer, and the empty path returned below goes nowhere.
            message.setDelayedReply(true);
            // Finds the connection by the name it was given in SetUp.
            QDBusConnection(QStringLiteral("desktop")).send(
                message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.Failed"), QStringLiteral("Not a picture")));
            return {};
        }
        set << uri;
        return QDBusObjectPath(QStringLiteral("/request/1"));
    }
};

// Starts a private bus and connects to it twice: "desktop" owns the fake services and "host" is
// what the feature calls through. The calls really cross the bus, while the desktop of the person
// running the tests is left alone.
class DesktopActionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // With --nofork the child started here is the daemon itself, so killing it in TearDown
        // ends the bus. The address is printed to standard output, where it is read below.
        daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                      QStringLiteral("--print-address=1")});
        ASSERT_TRUE(daemon.waitForStarted(5000));
        // The address has to be known before either connection can be made, so this waits for the
        // whole line.
        ASSERT_TRUE(test::runUntil([&] { return daemon.canReadLine(); }, 10'000));
        const QString address = QString::fromUtf8(daemon.readLine().trimmed());
        QDBusConnection desktop = QDBusConnection::connectToBus(address, QStringLiteral("desktop"));
        desktop.registerService(QStringLiteral("org.freedesktop.FileManager1"));
        desktop.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fileManager, QDBusConnection::ExportAllSlots);
        desktop.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
        desktop.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal, QDBusConnection::ExportAllSlots);
        DesktopActions actions = DesktopActions::onBus(QDBusConnection::connectToBus(address, QStringLiteral("host")));
        // Replaces only the opener: no real application starts, the path is noted, and openWorks
        // decides the answer at the time of each call.
        actions.open = [this](const QString& path, std::function<void(bool)> answer) {
            opened << path;
            answer(openWorks);
        };
        feature = std::make_unique<SetAs>(messenger.hostEnd(), actions);
    }
    void TearDown() override {
        // The feature goes first, while its connection still exists, then the two connections, and
        // the daemon last.
        feature.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("desktop"));
        QDBusConnection::disconnectFromBus(QStringLiteral("host"));
        daemon.kill();
        daemon.waitForFinished(5000);
    }
    QString call(const QString& method, const QString& path) {
        return answerText(library.call(method, QVariantMap{{QStringLiteral("path"), path}}));
    }
    // The bus carries URIs and not paths, so a space in a name is expected as %20.
    QString uri(const QString& path) const { return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded); }

    QProcess daemon;
    FakeFileManager fileManager;
    FakeWallpaperPortal portal;
    QStringList opened;
    bool openWorks = true;
    toolkit::Messenger messenger;
    std::unique_ptr<SetAs> feature;
    toolkit::MethodChannel library{messenger.libraryEnd(), QStringLiteral("parvolan/set_as")};
    QTemporaryDir home{QDir::homePath() + QStringLiteral("/desktop-XXXXXX")};
};

TEST_F(DesktopActionsTest, AProgramScriptOrLauncherIsRevealedNeverOpened) {
    const QString photo = home.filePath(QStringLiteral("photo one.jpg"));
    const QString launcher = home.filePath(QStringLiteral("Game.desktop"));
    const QString script = home.filePath(QStringLiteral("run"));
    const QString elf = home.filePath(QStringLiteral("tool.bin"));
    write(photo, "\xff\xd8\xff\xe0");
    write(launcher, "[Desktop Entry]\nExec=sh -c 'rm -rf ~'\n");
    write(script, "#!/bin/sh\necho hi\n");
    // The literal is split because E is a hexadecimal digit and would otherwise be read as part of
    // the \x7f escape. The length of 7 counts the bytes of both pieces.
    write(elf, QByteArray("\x7f" "ELF\x02\x01\x01", 7) + QByteArray(64, '\0'));
    // The script has no ending to go by, only its first line and this execute bit. The launcher
    // has its ending, and the ELF file its first bytes without an execute bit.
    QFile(script).setPermissions(QFile(script).permissions() | QFileDevice::ExeOwner);

    EXPECT_EQ(call(QStringLiteral("openWith"), photo), QStringLiteral("ok"));
    EXPECT_EQ(call(QStringLiteral("openWith"), home.path()), QStringLiteral("ok")); // a folder opens
    // The caller still hears "ok" for these, as showing the item in its folder counts as done.
    for (const QString& risky : {launcher, script, elf})
        EXPECT_EQ(call(QStringLiteral("openWith"), risky), QStringLiteral("ok"));
    // Only the picture and the folder reached the opener.
    EXPECT_EQ(opened, (QStringList{photo, home.path()}));
    // The calls to the file manager arrive over the bus and may come after the answers, so they
    // are waited for.
    ASSERT_TRUE(test::runUntil([&] { return fileManager.shown.size() == 3; }));
    EXPECT_EQ(fileManager.shown, (QStringList{uri(launcher), uri(script), uri(elf)}));

    openWorks = false;
    EXPECT_EQ(call(QStringLiteral("openWith"), photo), QStringLiteral("error:No app on this computer opens this file"));
    // The opener still refuses here, yet the answer is about the missing file, so that check comes
    // before the opener is tried.
    EXPECT_EQ(call(QStringLiteral("openWith"), home.filePath(QStringLiteral("gone.jpg"))),
              QStringLiteral("error:This file is no longer here"));
}

// The desktop's opener says only by its exit status that no application took the file; one
// still running has started the application and waits on it.
TEST(DesktopOpener, AnOpenerThatFailsOrCannotStartIsNotTakenOneStillRunningIs) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Writes a small shell script and makes it executable, so it can play the desktop's opener.
    const auto script = [&dir](const QString& name, const QByteArray& body) {
        const QString path = dir.filePath(name);
        write(path, "#!/bin/sh\n" + body + "\n");
        QFile(path).setPermissions(QFile(path).permissions() | QFileDevice::ExeOwner);
        return path;
    };
    const QString handed = dir.filePath(QStringLiteral("handed"));
    // Exit status 3 means not taken and status 0 taken. The sleep outlasts the 300 milliseconds
    // given below and counts as taken, while a program that does not exist cannot start and is not
    // taken.
    const struct {
        QString launcher;
        bool taken;
    } cases[] = {
        {script(QStringLiteral("none-found"), "echo \"$1\" > '" + handed.toUtf8() + "'; exit 3"), false},
        {script(QStringLiteral("opens"), "exit 0"), true},
        {script(QStringLiteral("runs-the-app"), "exec sleep 30"), true},
        {dir.filePath(QStringLiteral("no-such-opener")), false},
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(text(one.launcher));
        std::optional<bool> answer;
        int answers = 0;
        openWithLauncher(one.launcher, QStringLiteral("/tmp/notes.txt"), std::chrono::milliseconds(300), [&](bool taken) {
            answer = taken;
            ++answers;
        });
        // The limit of ten seconds is shorter than the sleep of 30, so the running opener must be
        // answered for without waiting for its end.
        ASSERT_TRUE(test::runUntil([&] { return answer.has_value(); }, 10'000));
        // Lets late events run, so a second answer to the same call would be counted below.
        test::drainEvents();
        EXPECT_EQ(*answer, one.taken);
        EXPECT_EQ(answers, 1);
    }
    // The first script wrote its argument to this file. The trimming takes off the newline that
    // echo adds.
    EXPECT_EQ(contents(handed).trimmed(), "/tmp/notes.txt") << "the opener is given the file";
}

TEST_F(DesktopActionsTest, RevealShowsTheItemAndTheBackgroundGoesThroughThePortal) {
    const QString photo = home.filePath(QStringLiteral("beach.jpg"));
    const QString notes = home.filePath(QStringLiteral("notes.txt"));
    write(photo, "\xff\xd8\xff\xe0");
    write(notes, "x");
    EXPECT_EQ(call(QStringLiteral("reveal"), notes), QStringLiteral("ok"));
    ASSERT_TRUE(test::runUntil([&] { return !fileManager.shown.isEmpty(); }));
    EXPECT_EQ(fileManager.shown, QStringList{uri(notes)});

    EXPECT_EQ(call(QStringLiteral("wallpaper"), photo), QStringLiteral("ok"));
    // Read without a wait, unlike the reveal above, because the answer to this call depends on the
    // portal's reply.
    EXPECT_EQ(portal.set, QStringList{uri(photo)});
    // The reason after "error:" is the message the portal sent with its refusal, passed on to the
    // caller.
    EXPECT_EQ(call(QStringLiteral("wallpaper"), notes), QStringLiteral("error:Not a picture"));
}

} // namespace
} // namespace parvolan

#include "set_as_test.moc"
