// Changing files as a browser does: nothing already at a target is ever replaced, nothing
// leaves the storage root, and a folder never goes into itself.

#include "app/services/files/local_files_changes.h"
#include "tests/app/services/file_server/web_server_fixture.h"

#include <QJsonArray>

namespace parvolan::test {
namespace {

using FileOpsTest = WebServerTest;

TEST_F(FileOpsTest, CopiesTakeFreeNamesAndNeverReplace) {
    // Changing files needs a browser admitted with allowEdit; one with allowView is turned away
    // with 403.
    const QByteArray token = admit(WebAccessDecision::allowEdit);
    const QString f = freshFolder();
    writeFile(f + QStringLiteral("/a.txt"), "original");
    writeFile(f + QStringLiteral("/dest/a.txt"), "already there");
    // With a.txt and "a - Copy1.txt" both taken, the first free name for another a.txt is "a -
    // Copy2.txt". The album folder meets nothing of its name in dest and keeps it.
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
        // Copy1 and Copy2 are taken by now, so the next copy settles on Copy3. Putting a file
        // there after that choice forces the copy on to Copy4. The check for an existing file
        // matters because opening with WriteOnly would empty one that is already there.
        if (to.endsWith(QStringLiteral("a - Copy3.txt")) && !QFile::exists(to)) {
            QFile late(to);
            if (late.open(QIODevice::WriteOnly))
                late.write("appeared meanwhile");
        }
    });
    const WebAnswerSeen again = change("POST", "/copy", token, {{"items", QJsonArray{root + u'/' + f + "/a.txt"}}, {"destination", dest}});
    // Taken out right after the one request it is meant for, so that later copies in this process
    // run without it.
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
    // Both routes must hold to the same rule but name their fields differently: "items" and
    // "destination" for a copy, "sourcePaths" and "destinationPath" for a move.
    for (const QByteArray& target : {QByteArray("/copy"), QByteArray("/api/move")}) {
        const bool copy = target == "/copy";
        // The destination, box/inner, lies inside the item itself. A copy would meet its own
        // output while walking the folder, and a move would have to put the folder below itself.
        const WebAnswerSeen answer = change("POST", target, token,
                                            {{copy ? "items" : "sourcePaths", QJsonArray{box}},
                                             {copy ? "destination" : "destinationPath", box + QStringLiteral("/inner")}});
        EXPECT_FALSE(answer.json().value(u"success").toBool()) << target.constData();
        EXPECT_TRUE(answer.json().value(u"error").toString().contains(QStringLiteral("into itself"))) << answer.body.constData();
    }
    // The file is still at its old place after both requests, so the refused move took nothing
    // away.
    EXPECT_EQ(readFile(f + QStringLiteral("/box/inner/x.txt")), "x");
}

TEST_F(FileOpsTest, MovesAndRenamesKeepWhatIsAtTheTarget) {
    const QByteArray token = admit(WebAccessDecision::allowEdit);
    const QString f = freshFolder();
    writeFile(f + QStringLiteral("/one.txt"), "one");
    writeFile(f + QStringLiteral("/two.txt"), "two");
    writeFile(f + QStringLiteral("/dest/one.txt"), "kept");
    const QString dir = root + u'/' + f;

    // A rename onto a taken name is turned down and not given a "Copy1" name as a move is. The
    // refusal is told by "error" in the JSON while the status stays 200, so a caller has to look
    // at the body.
    const WebAnswerSeen taken = change("POST", "/api/rename", token, {{"oldPath", dir + "/one.txt"}, {"newName", "two.txt"}});
    EXPECT_EQ(taken.status, 200);
    EXPECT_EQ(taken.json().value(u"error").toString(), QStringLiteral("A file or folder with this name already exists"));
    EXPECT_EQ(readFile(f + QStringLiteral("/two.txt")), "two");

    const WebAnswerSeen renamed = change("POST", "/api/rename", token, {{"oldPath", dir + "/two.txt"}, {"newName", "three.txt"}});
    // The answer gives the full new path, not just the new name.
    EXPECT_EQ(renamed.json().value(u"newPath").toString(), dir + QStringLiteral("/three.txt"));
    EXPECT_EQ(readFile(f + QStringLiteral("/three.txt")), "two");
    // A new name has to be a single path component. The backslash is refused along with the slash,
    // though Linux allows it in a file name. These get status 400, unlike a name that is merely
    // taken.
    for (const char* bad : {"../x", "a/b", "a\\b"}) {
        const WebAnswerSeen refused = change("POST", "/api/rename", token, {{"oldPath", dir + "/three.txt"}, {"newName", bad}});
        EXPECT_EQ(refused.status, 400) << bad;
    }

    // One source exists and one does not. The move handles each by itself: one.txt goes over and
    // is listed in "movedItems", while gone.txt becomes an entry in "errors" without stopping the
    // other.
    const WebAnswerSeen moved = change("POST", "/api/move", token,
                                       {{"sourcePaths", QJsonArray{dir + "/one.txt", dir + "/gone.txt"}}, {"destinationPath", dir + "/dest"}});
    EXPECT_EQ(moved.json().value(u"movedItems").toArray().size(), 1);
    EXPECT_EQ(moved.json().value(u"errors").toArray().first().toString(), QStringLiteral("Not found: ") + dir + "/gone.txt");
    // dest already holds a one.txt, which keeps its content, so the arriving file becomes "one -
    // Copy1.txt" and its source is gone.
    EXPECT_EQ(readFile(f + QStringLiteral("/dest/one.txt")), "kept");
    EXPECT_EQ(readFile(f + QStringLiteral("/dest/one - Copy1.txt")), "one");
    EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/one.txt")));
    EXPECT_EQ(change("DELETE", "/api/rename", token, {}).status, 404); // the route wants POST
}

// What the folder page's Copy to and Move to send, from a browser that may not, from another
// site's page, and with a side outside the storage root or in a private place.
TEST_F(FileOpsTest, CopiesAndMovesAreRefusedWhatTheyMayNotReach) {
    const QByteArray viewer = admit(WebAccessDecision::allowView);
    const QByteArray editor = admit(WebAccessDecision::allowEdit);
    const QString f = freshFolder();
    writeFile(f + QStringLiteral("/a.txt"), "a");
    writeFile(f + QStringLiteral("/dest/keep.txt"), "k");
    writeFile(QStringLiteral(".ssh/id_test"), "secret");
    const QString dir = root + u'/' + f;
    // A folder that exists and can be written to but lies outside the storage root, so a refusal
    // comes from where it is and not from its absence.
    const QDir outsideDir(storeDir.path());
    const QString outside = outsideDir.filePath(QStringLiteral("outside"));
    QDir().mkpath(outside);
    for (const QByteArray& target : {QByteArray("/copy"), QByteArray("/api/move")}) {
        SCOPED_TRACE(target.constData());
        const bool copy = target == "/copy";
        // Builds the same request for either route, with the field names that route reads.
        const auto body = [copy](const QString& item, const QString& destination) {
            return QJsonObject{{copy ? "items" : "sourcePaths", QJsonArray{item}},
                               {copy ? "destination" : "destinationPath", destination}};
        };
        // Item and destination are both allowed here, which leaves the view-only admission as the
        // one reason for the 403. The code "view-only" tells it apart from the other refusals.
        const WebAnswerSeen viewOnly = change("POST", target, viewer, body(dir + "/a.txt", dir + "/dest"));
        EXPECT_EQ(viewOnly.status, 403);
        EXPECT_EQ(viewOnly.json().value(u"code").toString(), QStringLiteral("view-only"));
        // Put together by hand to carry another site's Origin. The token may edit and the paths
        // are fine, so the origin alone decides.
        const WebAnswerSeen foreign =
            askWeb(port, {"POST", target, {withToken(editor), {"Origin", "http://evil.example"}, {"Content-Type", "application/json"}},
                          QJsonDocument(body(dir + "/a.txt", dir + "/dest")).toJson(QJsonDocument::Compact)});
        EXPECT_EQ(foreign.status, 403);
        EXPECT_EQ(foreign.json().value(u"error").toString(), QStringLiteral("Cross-origin request blocked"));
        // A destination out of reach refuses the whole request with 403, since no item could go
        // there.
        for (const QString& destination : {outside, root + QStringLiteral("/.ssh")}) {
            const WebAnswerSeen away = change("POST", target, editor, body(dir + "/a.txt", destination));
            EXPECT_EQ(away.status, 403) << destination.toStdString();
            EXPECT_EQ(away.json().value(u"error").toString(), QStringLiteral("Access denied")) << away.body.constData();
        }
        // A source out of reach counts against that item alone. The status stays 200, "success" is
        // false and "errors" has one entry for the one item sent.
        for (const QString& source : {root + QStringLiteral("/.ssh/id_test"), QStringLiteral("/etc/hostname")}) {
            const WebAnswerSeen taken = change("POST", target, editor, body(source, dir + "/dest"));
            EXPECT_EQ(taken.status, 200) << source.toStdString();
            EXPECT_FALSE(taken.json().value(u"success").toBool());
            EXPECT_EQ(taken.json().value(u"errors").toArray().size(), 1) << taken.body.constData();
        }
    }
    EXPECT_EQ(readFile(f + QStringLiteral("/a.txt")), "a");
    // Hidden names are listed too, so a leftover under a dotted name would also show.
    EXPECT_EQ(QDir(dir + QStringLiteral("/dest")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("keep.txt")});
    EXPECT_TRUE(QDir(outside).isEmpty());
    EXPECT_EQ(readFile(QStringLiteral(".ssh/id_test")), "secret");
    // The storage root is shared with the other tests of the process, so the private folder is
    // taken out of it again.
    QDir(root + QStringLiteral("/.ssh")).removeRecursively();
}

TEST_F(FileOpsTest, DeleteAndCreateFolderStayInsideTheRoot) {
    const QByteArray token = admit(WebAccessDecision::allowEdit);
    const QString f = freshFolder();
    writeFile(f + QStringLiteral("/old/x.txt"), "x");
    const QString dir = root + u'/' + f;
    // Of the four paths only dir/old may go. The root itself, a path outside it and a private
    // folder each become a validation error, which gives one accepted path and three errors.
    const WebAnswerSeen started = change("DELETE", "/api/delete", token,
                                         {{"paths", QJsonArray{dir + "/old", root, QStringLiteral("/etc/passwd"), root + "/.ssh"}}});
    EXPECT_EQ(started.status, 200);
    EXPECT_EQ(started.json().value(u"paths").toArray().size(), 1);
    EXPECT_EQ(started.json().value(u"validationErrors").toArray().size(), 3);
    // The answer can arrive before the folder is gone, so its removal is waited for and not
    // checked at once.
    EXPECT_TRUE(runUntil([&] { return !QFile::exists(dir + QStringLiteral("/old")); }));
    EXPECT_TRUE(QDir(root).exists());
    // The route takes DELETE. Sent as POST the request finds no route, and dir must survive it
    // because the steps below create a folder there.
    EXPECT_EQ(change("POST", "/api/delete", token, {{"paths", QJsonArray{dir}}}).status, 404);

    const WebAnswerSeen made = change("POST", "/api/create-dir", token, {{"parentPath", dir}, {"dirName", "New"}});
    EXPECT_TRUE(made.json().value(u"success").toBool());
    EXPECT_TRUE(QDir(dir + QStringLiteral("/New")).exists());
    // Creating the same folder a second time is an error and not a silent success.
    EXPECT_EQ(change("POST", "/api/create-dir", token, {{"parentPath", dir}, {"dirName", "New"}}).json().value(u"error").toString(),
              QStringLiteral("Directory already exists"));
    // A bad name gives 400, while a good name under a parent outside the root gives 403.
    EXPECT_EQ(change("POST", "/api/create-dir", token, {{"parentPath", dir}, {"dirName", ".."}}).status, 400);
    EXPECT_EQ(change("POST", "/api/create-dir", token, {{"parentPath", QStringLiteral("/tmp")}, {"dirName", "x"}}).status, 403);
}

} // namespace
} // namespace parvolan::test
