/*
 * Checks that browser desktops polling a command feature show up as destinations behind the
 * connected devices, and that opening a file on one queues a command for it. The Desktops helper
 * holds a temporary home folder, the feature and the places. A test polls with a client id to make
 * a desktop known, takes its destination from list(), awaits open() and reads the resulting
 * commands with the next poll. The poll has to come before list(), since a desktop that has not
 * polled is not listed.
 */
#include "app/main/web_desktop_destinations.h"
#include "app/services/file_server/desktop_commands.h"
#include "app/services/file_server/web_desktop_commands_feature.h"
#include "app/services/playback/playback_intent.h"
#include "tests/support/test_env.h"
#include "tests/support/test_files.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace parvolan;
using parvolan::test::await;
using parvolan::test::runUntil;

namespace {

// Two different client ids of 64 characters each, so that polls from one address still count as
// two desktops.
const QString kFirst(64, QLatin1Char('a'));
const QString kSecond(64, QLatin1Char('b'));
const QString kAddress = QStringLiteral("10.0.0.7");

// Members are initialised in the order they stand: received is built from root, and root from dir.
// The functions in places capture this, so the object must stay where it was made while a list or
// destination built from it is in use.
struct Desktops {
    QTemporaryDir dir{test::sandboxRoot() + QStringLiteral("/web-desktops-XXXXXX")};
    QString root = QDir(dir.path()).filePath(QStringLiteral("home"));
    QString received = root + QStringLiteral("/Downloads/Parvolan");
    std::shared_ptr<WebDesktopCommandsFeature> feature = std::make_shared<WebDesktopCommandsFeature>();
    WebDesktopPlaces places{.root = [this] { return root; }, .receivedDir = [this] { return received; }};

    // Only the root is created here. The received folder is left for open() to make when it first
    // needs to copy a file there.
    Desktops() { QDir().mkpath(root); }
    DesktopCommands& commands() { return feature->commands(); }
    QList<ViewerDestination> list() {
        // One device always leads the list, so web desktops begin at index 1; the tests below rely
        // on that with at(1).
        const std::function<QList<ViewerDestination>()> devices = [] {
            ViewerDestination phone;
            phone.name = QStringLiteral("Phone");
            phone.key = QStringLiteral("dev-1");
            return QList<ViewerDestination>{phone};
        };
        return withWebDesktops(devices, feature, places)();
    }
};

TEST(WebDesktopDestinationsTest, EachPollingDesktopFollowsTheDevicesInTheOrderItCame) {
    Desktops desktops;
    EXPECT_EQ(desktops.list().size(), 1) << "no desktop polls yet";
    desktops.commands().poll(kSecond, kAddress);
    desktops.commands().poll(kFirst, kAddress);
    {
        const QList<ViewerDestination> places = desktops.list();
        ASSERT_EQ(places.size(), 3);
        EXPECT_FALSE(places[0].web);
        EXPECT_EQ(places[1].name, QStringLiteral("Web desktop 1"));
        EXPECT_EQ(places[2].name, QStringLiteral("Web desktop 2"));
        EXPECT_TRUE(places[1].web && places[2].web);
        // The phone carries a key, a web desktop has none, so callers cannot look one up as a
        // device.
        EXPECT_FALSE(places[1].key);
    }

    // Gone with the server: no desktop is offered.
    std::function<QList<ViewerDestination>()> after = withWebDesktops({}, desktops.feature, desktops.places);
    // The function was built while the feature lived and is called after this owner lets go of it,
    // with an empty devices function besides. Both cases must give an empty list.
    desktops.feature.reset();
    EXPECT_TRUE(after().isEmpty());
}

TEST(WebDesktopDestinationsTest, AFileOfTheRootOpensAsItIsAndOneFromElsewhereAsACopyInReceivedFiles) {
    Desktops desktops;
    const QString inside = desktops.root + QStringLiteral("/Videos/film.mp4");
    const QString outside = desktops.dir.filePath(QStringLiteral("elsewhere/song.mp3"));
    ASSERT_TRUE(test::writeFile(inside, "film"));
    ASSERT_TRUE(test::writeFile(outside, "song"));
    desktops.commands().poll(kFirst, kAddress);
    const ViewerDestination desktop = desktops.list().at(1);

    // Without a playback intent, open() ends although no desktop acknowledges anything. The two
    // commands wait in the queue and one poll then returns both, in the order they were opened.
    await(desktop.open(inside, std::nullopt));
    await(desktop.open(outside, std::nullopt));
    const QJsonArray commands = desktops.commands().poll(kFirst, kAddress);
    ASSERT_EQ(commands.size(), 2);
    // Canonical paths are compared because the temporary folder may itself be reached through a
    // symbolic link.
    EXPECT_EQ(commands[0].toObject().value("path").toString(), QFileInfo(inside).canonicalFilePath());
    const QString copy = commands[1].toObject().value("path").toString();
    EXPECT_TRUE(copy.startsWith(QFileInfo(desktops.received).canonicalFilePath() + "/Opened on desktop/"))
        << copy.toStdString();
    EXPECT_EQ(QFileInfo(copy).fileName(), QStringLiteral("song.mp3"));
    EXPECT_EQ(test::readFile(copy), QByteArray("song"));
    EXPECT_FALSE(commands[1].toObject().contains("requestId")) << "nothing to play on from";

    // A file that is not there is refused, and no copy is left behind.
    EXPECT_THROW(await(desktop.open(desktops.dir.filePath("gone.mp4"), std::nullopt)), std::exception);
    // The walk includes subfolders, as copies land in a folder below received and not in received
    // itself.
    int parts = 0;
    for (QDirIterator it(desktops.received, {"*.part"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next())
        ++parts;
    EXPECT_EQ(parts, 0);
}

TEST(WebDesktopDestinationsTest, PlaybackCarriesOnThereOnceTheDesktopIsReady) {
    Desktops desktops;
    const QString film = desktops.root + QStringLiteral("/film.mp4");
    ASSERT_TRUE(test::writeFile(film, "film"));
    desktops.commands().poll(kFirst, kAddress);
    const ViewerDestination desktop = desktops.list().at(1);

    PlaybackIntent intent;
    intent.position = std::chrono::microseconds(83'250'000);
    intent.speed = 1.5;
    intent.autoplay = false;
    // The desktop polls now and then and says it is ready for what it fetched.
    QJsonArray fetched;
    QTimer desktopPolls;
    // With an intent, open() does not end before the desktop has fetched the command, so polling
    // must go on while await runs the event loop. A poll made after the await would come too late.
    QObject::connect(&desktopPolls, &QTimer::timeout, [&] {
        const QJsonArray commands = desktops.commands().poll(kFirst, kAddress);
        for (const QJsonValue& command : commands) {
            fetched.append(command);
            desktops.commands().acknowledge(kFirst, kAddress, command.toObject().value("requestId").toString(), true);
        }
    });
    desktopPolls.start(5);
    EXPECT_NO_THROW(await(desktop.open(film, intent.toJson())));
    // Polls repeat every 5 ms, yet one command is seen: a fetched command is not handed out again.
    ASSERT_EQ(fetched.size(), 1);
    const QJsonObject command = fetched[0].toObject();
    // The intent's 83,250,000 microseconds become 83,250 milliseconds, and the values travel as
    // strings.
    EXPECT_EQ(command.value("positionMs").toString(), QStringLiteral("83250"));
    EXPECT_EQ(command.value("speed").toString(), QStringLiteral("1.5"));
    EXPECT_EQ(command.value("autoplay").toString(), QStringLiteral("false"));
}

} // namespace
