// Changing files as a browser does: nothing already at a target is ever replaced, nothing
// leaves the storage root, and a folder never goes into itself.

#include "app/services/files/local_files_changes.h"
#include "tests/app/services/file_server/web_server_fixture.h"

#include <QJsonArray>

namespace parvolan::test {
namespace {

using FileOpsTest = WebServerTest;

TEST_F(FileOpsTest, CopiesTakeFreeNamesAndNeverReplace) {
    const QByteArray token = admit(WebAccessDecision::allowEdit);
    const QString f = freshFolder();
    writeFile(f + QStringLiteral("/a.txt"), "original");
    writeFile(f + QStringLiteral("/dest/a.txt"), "already there");
    writeFile(f + QStringLiteral("/dest/a - Copy1.txt"), "first copy");
    writeFile(f + QStringLiteral("/album/x.jpg"), "x");
    const QString dest = root + u'/' + f + QStringLiteral("/dest");
    const WebAnswerSeen answer = change("POST", "/copy", token,
                                        {{"items", QJsonArray{root + u'/' + f + "/a.txt", root + u'/' + f + "/album"}},
                                         {"destination", dest}});
    ASSERT_EQ(answer.status, 200) << answer.body.constData();
    EXPECT_TRUE(answer.json().value(u"success").toBool()) << answer.body.constData();
    EXPECT_EQ(readFile(f + QStringLiteral("/dest/a.txt")), "already there");
    EXPECT_EQ(readFile(f + QStringLiteral("/dest/a - Copy1.txt")), "first copy");
    EXPECT_EQ(readFile(f + QStringLiteral("/dest/a - Copy2.txt")), "original");
    EXPECT_EQ(readFile(f + QStringLiteral("/dest/album/x.jpg")), "x");

    // An item that appears at the chosen name at the last moment is stepped around too.
    localchanges::setTargetSeamForTesting([](const QString&, const QString& to) {
        if (to.endsWith(QStringLiteral("a - Copy3.txt")) && !QFile::exists(to)) {
            QFile late(to);
            if (late.open(QIODevice::WriteOnly))
                late.write("appeared meanwhile");
        }
    });
    const WebAnswerSeen again = change("POST", "/copy", token, {{"items", QJsonArray{root + u'/' + f + "/a.txt"}}, {"destination", dest}});
    localchanges::setTargetSeamForTesting({});
    EXPECT_TRUE(again.json().value(u"success").toBool()) << again.body.constData();
    EXPECT_EQ(readFile(f + QStringLiteral("/dest/a - Copy3.txt")), "appeared meanwhile");
    EXPECT_EQ(readFile(f + QStringLiteral("/dest/a - Copy4.txt")), "original");
}

TEST_F(FileOpsTest, AFolderNeverGoesIntoItself) {
    const QByteArray token = admit(WebAccessDecision::allowEdit);
    const QString f = freshFolder();
    writeFile(f + QStringLiteral("/box/inner/x.txt"), "x");
    const QString box = root + u'/' + f + QStringLiteral("/box");
    for (const QByteArray& target : {QByteArray("/copy"), QByteArray("/api/move")}) {
        const bool copy = target == "/copy";
        const WebAnswerSeen answer = change("POST", target, token,
                                            {{copy ? "items" : "sourcePaths", QJsonArray{box}},
                                             {copy ? "destination" : "destinationPath", box + QStringLiteral("/inner")}});
        EXPECT_FALSE(answer.json().value(u"success").toBool()) << target.constData();
        EXPECT_TRUE(answer.json().value(u"error").toString().contains(QStringLiteral("into itself"))) << answer.body.constData();
    }
    EXPECT_EQ(readFile(f + QStringLiteral("/box/inner/x.txt")), "x");
}

TEST_F(FileOpsTest, MovesAndRenamesKeepWhatIsAtTheTarget) {
    const QByteArray token = admit(WebAccessDecision::allowEdit);
    const QString f = freshFolder();
    writeFile(f + QStringLiteral("/one.txt"), "one");
    writeFile(f + QStringLiteral("/two.txt"), "two");
    writeFile(f + QStringLiteral("/dest/one.txt"), "kept");
    const QString dir = root + u'/' + f;

    const WebAnswerSeen taken = change("POST", "/api/rename", token, {{"oldPath", dir + "/one.txt"}, {"newName", "two.txt"}});
    EXPECT_EQ(taken.status, 200);
    EXPECT_EQ(taken.json().value(u"error").toString(), QStringLiteral("A file or folder with this name already exists"));
    EXPECT_EQ(readFile(f + QStringLiteral("/two.txt")), "two");

    const WebAnswerSeen renamed = change("POST", "/api/rename", token, {{"oldPath", dir + "/two.txt"}, {"newName", "three.txt"}});
    EXPECT_EQ(renamed.json().value(u"newPath").toString(), dir + QStringLiteral("/three.txt"));
    EXPECT_EQ(readFile(f + QStringLiteral("/three.txt")), "two");
    for (const char* bad : {"../x", "a/b", "a\\b"}) {
        const WebAnswerSeen refused = change("POST", "/api/rename", token, {{"oldPath", dir + "/three.txt"}, {"newName", bad}});
        EXPECT_EQ(refused.status, 400) << bad;
    }

    const WebAnswerSeen moved = change("POST", "/api/move", token,
                                       {{"sourcePaths", QJsonArray{dir + "/one.txt", dir + "/gone.txt"}}, {"destinationPath", dir + "/dest"}});
    EXPECT_EQ(moved.json().value(u"movedItems").toArray().size(), 1);
    EXPECT_EQ(moved.json().value(u"errors").toArray().first().toString(), QStringLiteral("Not found: ") + dir + "/gone.txt");
    EXPECT_EQ(readFile(f + QStringLiteral("/dest/one.txt")), "kept");
    EXPECT_EQ(readFile(f + QStringLiteral("/dest/one - Copy1.txt")), "one");
    EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/one.txt")));
    EXPECT_EQ(change("DELETE", "/api/rename", token, {}).status, 404); // the route wants POST
}

TEST_F(FileOpsTest, DeleteAndCreateFolderStayInsideTheRoot) {
    const QByteArray token = admit(WebAccessDecision::allowEdit);
    const QString f = freshFolder();
    writeFile(f + QStringLiteral("/old/x.txt"), "x");
    const QString dir = root + u'/' + f;
    const WebAnswerSeen started = change("DELETE", "/api/delete", token,
                                         {{"paths", QJsonArray{dir + "/old", root, QStringLiteral("/etc/passwd"), root + "/.ssh"}}});
    EXPECT_EQ(started.status, 200);
    EXPECT_EQ(started.json().value(u"paths").toArray().size(), 1);
    EXPECT_EQ(started.json().value(u"validationErrors").toArray().size(), 3);
    EXPECT_TRUE(runUntil([&] { return !QFile::exists(dir + QStringLiteral("/old")); }));
    EXPECT_TRUE(QDir(root).exists());
    EXPECT_EQ(change("POST", "/api/delete", token, {{"paths", QJsonArray{dir}}}).status, 404);

    const WebAnswerSeen made = change("POST", "/api/create-dir", token, {{"parentPath", dir}, {"dirName", "New"}});
    EXPECT_TRUE(made.json().value(u"success").toBool());
    EXPECT_TRUE(QDir(dir + QStringLiteral("/New")).exists());
    EXPECT_EQ(change("POST", "/api/create-dir", token, {{"parentPath", dir}, {"dirName", "New"}}).json().value(u"error").toString(),
              QStringLiteral("Directory already exists"));
    EXPECT_EQ(change("POST", "/api/create-dir", token, {{"parentPath", dir}, {"dirName", ".."}}).status, 400);
    EXPECT_EQ(change("POST", "/api/create-dir", token, {{"parentPath", QStringLiteral("/tmp")}, {"dirName", "x"}}).status, 403);
}

} // namespace
} // namespace parvolan::test
