/*
 * Checks how a host record built on a home folder names paths, picks a root for them and lists the
 * user's places. Most tests use a made-up home and compare path texts. One builds real folders,
 * because existence decides which places are offered, and the last looks at the shared record the
 * platform makes from the storage root.
 */
#include "app/platform/velk_platform.h"

#include "app/core/fs/config_service.h"

#include "tests/support/test_env.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvolan;

namespace {

// Nothing is created under this path.
const QString kHome = QStringLiteral("/home/ann");

// Builds the expected display text: {"Computer", "Music"} becomes both names with the angle mark
// and two spaces on either side between them. The parts are decoded as UTF-8 for names such as
// "März".
QString shown(std::initializer_list<const char*> parts) {
    QStringList texts;
    for (const char* part : parts)
        texts.append(QString::fromUtf8(part));
    return texts.join(QStringLiteral("  \u203A  "));
}

} // namespace

// A path inside home is cleaned, then shown with "Computer" in place of home, so "a/../Music"
// reads as "Music". "/home/ann2/x" begins with the same letters as home but lies outside it, so a
// plain prefix test would be wrong. Paths outside come back unchanged, the empty one included.
TEST(VelkHostTest, PlaceOfNamesPathsInsideHomeFromTheComputer) {
    const VelkHost host(kHome);
    const struct {
        QString path;
        QString shown;
    } cases[] = {
        {kHome, "Computer"},
        {kHome + "/", "Computer"},
        {kHome + "/Music", shown({"Computer", "Music"})},
        {kHome + "/Documents/Invoices", shown({"Computer", "Documents", "Invoices"})},
        {kHome + "/Documents/2024/März/scan 1.pdf", shown({"Computer", "Documents", "2024", "März", "scan 1.pdf"})},
        {kHome + "/Music/", shown({"Computer", "Music"})},
        {kHome + "/a/../Music", shown({"Computer", "Music"})},
        {kHome + "2/x", kHome + "2/x"},
        {"/home", "/home"},
        {"/media/Disk/a.txt", "/media/Disk/a.txt"},
        {"/", "/"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(host.placeOf(c.path), c.shown) << c.path.toStdString();
}

// Home does not count as inside itself, so its root is "/home". A trailing slash is ignored:
// "/media/Disk/folder/" gives "/media/Disk", not the folder itself. "/" has no parent and is its
// own root.
TEST(VelkHostTest, RootForIsHomeInsideHomeElseTheContainingFolder) {
    const VelkHost host(kHome);
    const struct {
        QString path;
        QString root;
    } cases[] = {
        {kHome + "/a/b.txt", kHome},
        {kHome + "/Music", kHome},
        {"/media/Disk/a.txt", "/media/Disk"},
        {"/media/Disk/folder/", "/media/Disk"},
        {kHome, "/home"},
        {kHome + "2/x", kHome + "2"},
        {"/a.txt", "/"},
        {"/", "/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(host.rootFor(c.path), c.root) << c.path.toStdString();
}

TEST(VelkHostTest, PlacesAndFoldersHangOffHome) {
    // Both spellings must give the same record, otherwise joined paths would hold a double slash.
    for (const QString& home : {kHome, kHome + "/"}) {
        SCOPED_TRACE(home.toStdString());
        const VelkHost host(home);
        EXPECT_TRUE(host.isDesktop());
        EXPECT_EQ(host.home(), kHome);
        EXPECT_EQ(host.downloads(), kHome + "/Downloads");
        EXPECT_EQ(host.receivedDir(), kHome + "/Downloads/Parvolan");
        QStringList names;
        for (const VelkPlace& place : host.places()) {
            names.append(place.name);
            EXPECT_EQ(place.path, kHome + "/" + place.name);
        }
        EXPECT_EQ(names, QStringList({"Desktop", "Documents", "Downloads", "Pictures", "Videos", "Music"}));
    }
}

// The desktop's own folders, with their own names; one it keeps outside home, or at home itself
// (switched off), is no place, and received files land in its download folder.
TEST(VelkHostTest, PlacesAreTheDesktopsUserFoldersWithTheirOwnNames) {
    // Of the six answers three survive: documents is home itself, pictures lies outside home and
    // music is empty. The slash after the download folder must be gone from the result, and a
    // place's name is the last part of its path.
    const VelkHost host(kHome, [](VelkUserDir dir) -> QString {
        switch (dir) {
        case VelkUserDir::desktop: return kHome + "/Bureau";
        case VelkUserDir::documents: return kHome;
        case VelkUserDir::download: return kHome + "/Téléchargements/";
        case VelkUserDir::pictures: return QStringLiteral("/srv/photos");
        case VelkUserDir::videos: return kHome + "/Vidéos";
        case VelkUserDir::music: return {};
        }
        return {};
    });
    QStringList shownPlaces;
    for (const VelkPlace& place : host.places())
        shownPlaces.append(place.name + "=" + place.path);
    EXPECT_EQ(shownPlaces, QStringList({"Bureau=" + kHome + "/Bureau", "Téléchargements=" + kHome + "/Téléchargements",
                                        "Vidéos=" + kHome + "/Vidéos"}));
    // Follows the lookup's download folder rather than a fixed "Downloads".
    EXPECT_EQ(host.receivedDir(), kHome + "/Téléchargements/Parvolan");
}

// Only folders that are there are offered, and the received folder comes last.
TEST(VelkHostTest, OnlyFoldersThatExistAreOffered) {
    const QTemporaryDir made;
    const QString home = made.path();
    // Made in the opposite order to the one expected below, so the result shows the order of the
    // places list, not of creation.
    ASSERT_TRUE(QDir().mkpath(home + "/Videos") && QDir().mkpath(home + "/Documents"));
    const VelkHost host(home);
    QStringList names;
    for (const QVariant& row : host.placeRows(host.existingPlaces()))
        names.append(row.toMap().value("name").toString());
    // "Received" is listed although the test does not create a folder for it.
    EXPECT_EQ(names, QStringList({"Documents", "Videos", "Received"}));
}

// Two calls must give the same address, so a reference kept by a caller refers to the one shared
// record.
TEST(VelkPlatformTest, TheHostRecordIsMadeOnceFromTheStorageRoot) {
    const VelkHost& host = VelkPlatform::host();
    EXPECT_EQ(&host, &VelkPlatform::host());
    EXPECT_EQ(host.home(), QDir::cleanPath(ConfigService::basePath()));
    // Holds where the storage root and HOME name the same folder, which the test run has to
    // provide.
    EXPECT_EQ(host.home(), QDir::cleanPath(QString::fromLocal8Bit(qgetenv("HOME"))));
    EXPECT_EQ(host.placeOf(host.home() + "/Music"), shown({"Computer", "Music"}));
}
