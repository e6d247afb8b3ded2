/*
 * Runs the list of favorite folders over real folders in a temporary directory, with a favorites
 * service that saves to a settings file there. Changes made through the service reach the list by
 * way of events, so the test polls the rows instead of reading them once.
 */
#include "app/core/store/settings_store.h"
#include "app/presentation/desktop/velk_favorite_folders.h"
#include "app/services/files/favorites_service.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvolan;

TEST(VelkFavoriteFolders, ListsTheFirstFourFoldersByNameInAnyCaseAndFollowsTheFavorites) {
    QTemporaryDir dir;
    const QDir root(dir.path());
    QStringList favorites;
    // Mixed case and shuffled order: a case-sensitive sort would put Beta and Zed before alpha.
    for (const char* name : {"zulu", "omega", "Zed", "gamma", "Beta"}) {
        ASSERT_TRUE(root.mkdir(QString::fromLatin1(name)));
        favorites.append(root.filePath(QString::fromLatin1(name)));
    }
    ASSERT_TRUE(root.mkdir(QStringLiteral("real")));
    // A link to a folder counts as a folder; a file and a folder that is gone do not.
    ASSERT_TRUE(QFile::link(root.filePath("real"), root.filePath("alpha")));
    QFile file(root.filePath("aaa.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    favorites << root.filePath("alpha") << root.filePath("aaa.txt") << root.filePath("abandoned");

    SettingsStore store(dir.filePath(QStringLiteral("settings.json")));
    FavoritesService service(store);
    VelkFavoriteFolders folders(&service);
    test::await(service.addAll(favorites));
    const auto names = [&] {
        QStringList shown;
        for (const QVariant& row : folders.rows())
            shown.append(row.toMap().value(QStringLiteral("name")).toString());
        return shown;
    };
    ASSERT_TRUE(test::runUntil([&] { return names().size() == 4; }));
    // Six favorites are folders, counting the link, so Zed and zulu fall past the limit of four.
    EXPECT_EQ(names(), (QStringList{"alpha", "Beta", "gamma", "omega"}));
    EXPECT_EQ(folders.rows().first().toMap().value(QStringLiteral("path")).toString(), root.filePath("alpha"));

    // Removing gamma frees a place, and Zed, the next by name, moves up into it.
    test::await(service.removeAll({root.filePath("gamma")}));
    ASSERT_TRUE(test::runUntil([&] { return names() == QStringList{"alpha", "Beta", "omega", "Zed"}; }))
        << names().join(',').toStdString();
    // The write must end before the temporary directory is removed.
    test::await(store.flush());
}
