/*
 * Asks the folder routes for recent files, the newest files of a kind, folder sizes and the folder
 * picker's list, and checks the JSON they answer with. Files are written below the storage root
 * and dated back from foldersClock, so a test that moves this clock has to do so before it writes
 * them. Moving the clock later in a test stands for time passing, which is how the kept folder
 * size is made to run out. The root is shared by the tests of the process, so expectations rest on
 * dates, fresh folders or a start folder used by one test alone.
 */
#include "tests/app/services/file_server/web_server_fixture.h"

#include <QJsonArray>

using namespace parvolan;
using namespace parvolan::test;

namespace {

class WebFoldersTest : public WebServerTest {
protected:
    // A file whose modification time is `ago` before the folder routes' clock.
    void fileChanged(const QString& relative, std::chrono::seconds ago, qint64 bytes = 3) {
        // The content goes in first, because writing sets the modification time to the present and
        // would undo the date given below.
        writeFile(relative, QByteArray(bytes, 'x'));
        QFile file(root + u'/' + relative);
        // Setting a file time needs an open file. A failed assertion leaves only this helper, so
        // the test that called it carries on.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(foldersClock.addSecs(-ago.count()), QFileDevice::FileModificationTime));
    }
    // Collects one field of each object in the order of the array, so that sorting is compared
    // too.
    QStringList names(const QJsonArray& list, const QString& key = QStringLiteral("name")) {
        QStringList out;
        for (const QJsonValue& item : list)
            out << item.toObject().value(key).toString();
        return out;
    }
};

using std::chrono::hours;
using std::chrono::seconds;

// Dated against a clock far ahead of the real one, the files of every other test in this
// process are months old, and only these count as recent.
TEST_F(WebFoldersTest, RecentFilesAreTheLastThirtyDaysNewestFirstOutsidePrivatePlaces) {
    // Set before any file is dated. The other tests here use days 800 and 1500, both before this
    // one's cutoff at 2000 - 30 = day 1970, so their files stay out whatever the order of the
    // tests.
    foldersClock = clock.addDays(2000);
    const QString folder = freshFolder();
    fileChanged(folder + QStringLiteral("/two-days.txt"), hours(48));
    fileChanged(folder + QStringLiteral("/an-hour.txt"), hours(1));
    fileChanged(folder + QStringLiteral("/deep/er/four-days.pdf"), hours(96));
    // Exactly 30 days old is already too old; a file has to be newer than the cutoff.
    fileChanged(folder + QStringLiteral("/at-the-cutoff.txt"), hours(30 * 24));
    fileChanged(folder + QStringLiteral("/old.txt"), hours(31 * 24));
    // This file and the one under Android are an hour old, so it is their place and not their date
    // that keeps them out.
    fileChanged(folder + QStringLiteral("/.cache/hidden.txt"), hours(1));
    fileChanged(folder + QStringLiteral("/Android/data.txt"), hours(1));
    const QByteArray token = admit(WebAccessDecision::allowView);

    const WebAnswerSeen answer = get("/recent-files", {withToken(token)});
    ASSERT_EQ(answer.status, 200);
    const QJsonObject body = answer.json();
    const QJsonArray files = body.value(u"files").toArray();
    EXPECT_EQ(names(files), (QStringList{QStringLiteral("an-hour.txt"), QStringLiteral("two-days.txt"),
                                         QStringLiteral("four-days.pdf")}));
    EXPECT_EQ(body.value(u"count").toInt(), 3);
    EXPECT_FALSE(body.value(u"limitReached").toBool());
    const QJsonObject deep = files.at(2).toObject();
    // The path and the parent folder are given from the storage root, and only "fullPath" is
    // absolute.
    EXPECT_EQ(deep.value(u"path").toString(), folder + QStringLiteral("/deep/er/four-days.pdf"));
    EXPECT_EQ(deep.value(u"fullPath").toString(), root + u'/' + folder + QStringLiteral("/deep/er/four-days.pdf"));
    EXPECT_EQ(deep.value(u"parentFolder").toString(), folder + QStringLiteral("/deep/er"));
    EXPECT_EQ(deep.value(u"extension").toString(), QStringLiteral(".pdf"));
    EXPECT_EQ(deep.value(u"mimeType").toString(), QStringLiteral("application/pdf"));
    // 96 hours are four days of 24.
    EXPECT_EQ(deep.value(u"formattedDate").toString(), QStringLiteral("4 days ago"));
}

TEST_F(WebFoldersTest, RecentFilesStopAtAHundred) {
    foldersClock = clock.addDays(800);
    const QString folder = freshFolder();
    // The files are 60 to 189 seconds old, all of them well inside the thirty days, so it is the
    // limit and not the cutoff that shortens the list.
    for (int i = 0; i < 130; ++i)
        fileChanged(folder + QStringLiteral("/f%1.txt").arg(i), seconds(60 + i));
    const QByteArray token = admit(WebAccessDecision::allowView);
    const QJsonObject body = get("/recent-files", {withToken(token)}).json();
    EXPECT_EQ(body.value(u"files").toArray().size(), WebFoldersFeature::kRecentLimit);
    EXPECT_TRUE(body.value(u"limitReached").toBool());
}

// Dated ahead of every other test's files (and before the recent-files cutoffs above), these are
// the newest pictures and films of the storage root. The walk of each start folder stops after a
// thousand files, and the other tests of this process fill the root's top in random order, so the
// files live under Download, a start folder of its own that no other test writes to.
TEST_F(WebFoldersTest, RecentGivesTheNewestMediaOrTheNewestOfACollection) {
    foldersClock = clock.addDays(1500);
    const QString folder = freshFolder(QStringLiteral("Download"));
    fileChanged(folder + QStringLiteral("/Pictures/a.jpg"), seconds(10));
    fileChanged(folder + QStringLiteral("/b.mp4"), seconds(20));
    fileChanged(folder + QStringLiteral("/c.txt"), seconds(30));
    // Five seconds old, this would be the newest picture of all if hidden folders were looked
    // into.
    fileChanged(folder + QStringLiteral("/.hidden/d.jpg"), seconds(5));
    const QByteArray token = admit(WebAccessDecision::allowView);

    const QStringList media = names(get("/recent?type=media", {withToken(token)}).json().value(u"files").toArray());
    // Only the first two places are compared, as media written by other tests may follow. The
    // picture is 10 seconds old and the film 20, which settles their order.
    EXPECT_EQ(media.mid(0, 2), (QStringList{QStringLiteral("a.jpg"), QStringLiteral("b.mp4")}));
    EXPECT_FALSE(media.contains(QStringLiteral("c.txt")));
    EXPECT_FALSE(media.contains(QStringLiteral("d.jpg")));

    // Without a type every kind of file counts, text included. The missing "total" marks this as
    // an answer that is not a collection.
    const QJsonObject any = get("/recent", {withToken(token)}).json();
    EXPECT_TRUE(names(any.value(u"files").toArray()).contains(QStringLiteral("c.txt")));
    EXPECT_FALSE(any.contains(u"total"));
    // A type is a collection only as written.
    EXPECT_FALSE(get("/recent?type=Photos", {withToken(token)}).json().contains(u"total"));

    const QJsonObject photos = get("/recent?type=photos", {withToken(token)}).json();
    const QJsonArray files = photos.value(u"files").toArray();
    // Stops the test before the first element is read from an empty array.
    ASSERT_FALSE(files.isEmpty());
    EXPECT_EQ(files.at(0).toObject().value(u"name").toString(), QStringLiteral("a.jpg"));
    EXPECT_TRUE(files.at(0).toObject().value(u"thumbnail").toString().startsWith(u"/thumbnail?file="));
    EXPECT_FALSE(names(files).contains(QStringLiteral("b.mp4")));
    EXPECT_FALSE(names(files).contains(QStringLiteral("d.jpg")));
    // Nothing was cut from the list, so the total equals the number of files given.
    EXPECT_EQ(photos.value(u"total").toInt(), files.size());
    EXPECT_FALSE(photos.value(u"truncated").toBool());
}

// Every file and link of the tree counts, and the asked folder's own subfolders; the answer is
// kept for half a minute, and the folder picker shows it.
TEST_F(WebFoldersTest, AFolderSizeCountsItsTreeAndIsKeptForHalfAMinute) {
    const QString folder = freshFolder();
    for (const QString& name : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")})
        writeFile(folder + QStringLiteral("/Zeta/") + name, QByteArray(100, 'x'));
    writeFile(folder + QStringLiteral("/Zeta/one/x"), QByteArray(1000, 'x'));
    writeFile(folder + QStringLiteral("/Zeta/two/y"), QByteArray(24, 'x'));
    QDir().mkpath(root + u'/' + folder + QStringLiteral("/alpha"));
    QDir().mkpath(root + u'/' + folder + QStringLiteral("/.secret"));
    const QByteArray token = admit(WebAccessDecision::allowView);
    const QByteArray zeta = "/folder-size?path=" + encoded(root + u'/' + folder + QStringLiteral("/Zeta"));

    QJsonObject size = get(zeta, {withToken(token)}).json();
    // Five files and the subfolders "one" and "two" make seven. The bytes are 3 * 100 + 1000 + 24
    // = 1324, and 1324 / 1024 is about 1.29, shown as 1.3 KB.
    EXPECT_EQ(size.value(u"fileCount").toInt(), 7);
    EXPECT_EQ(size.value(u"size").toInt(), 1324);
    EXPECT_EQ(size.value(u"formattedSize").toString(), QStringLiteral("1.3 KB"));

    // A file added after the first answer. At 29 seconds the kept answer still holds, so the count
    // stays at seven.
    writeFile(folder + QStringLiteral("/Zeta/d"), QByteArray(10, 'x'));
    foldersClock = foldersClock.addSecs(29);
    EXPECT_EQ(get(zeta, {withToken(token)}).json().value(u"fileCount").toInt(), 7);

    const QJsonObject picker =
        get("/api/folders?path=" + encoded(root + u'/' + folder), {withToken(token)}).json();
    EXPECT_TRUE(picker.value(u"success").toBool());
    const QJsonArray folders = picker.value(u"folders").toArray();
    // Capitals sort before small letters here, unlike in the file listing, which ignores case. The
    // hidden .secret folder is left out.
    EXPECT_EQ(names(folders), (QStringList{QStringLiteral("Zeta"), QStringLiteral("alpha")}));
    EXPECT_EQ(folders.at(0).toObject().value(u"size").toString(), QStringLiteral("1.3 KB"));
    // Counts what lies directly in Zeta at this moment: a, b, c, d, one and two. The size beside
    // it is the kept one and does not include d yet.
    EXPECT_EQ(folders.at(0).toObject().value(u"itemCount").toInt(), 6);
    // Nobody has asked for the size of alpha, and the picker leaves it empty instead of working it
    // out.
    EXPECT_EQ(folders.at(1).toObject().value(u"size").toString(), QString());

    // 29 + 2 = 31 seconds after the first answer it has run out, and the new count includes d.
    // Being shown in the picker did not prolong it.
    foldersClock = foldersClock.addSecs(2);
    EXPECT_EQ(get(zeta, {withToken(token)}).json().value(u"fileCount").toInt(), 8);
}

TEST_F(WebFoldersTest, FolderRoutesRefuseWhatTheyMayNotRead) {
    // The private folder really exists, so the 403 answers below are about its place and not about
    // a missing folder.
    writeFile(QStringLiteral(".ssh/id_ed25519"), "secret");
    const QByteArray token = admit(WebAccessDecision::allowView);
    struct Case {
        QByteArray target;
        int status;
        QByteArray body;
    };
    // A missing path parameter and an empty one differ: the first matches no route, the second is
    // a bad request. Bodies are compared whole, which works for the JSON ones because QJsonObject
    // writes its keys in sorted order, "error" before "success".
    const QList<Case> cases{
        // Without the path the route does not take the request.
        {"/folder-size", 404, "Not Found"},
        {"/folder-size?path=" + encoded(root + QStringLiteral("/.ssh")), 403, "Access denied"},
        {"/folder-size?path=", 400, "{\"error\":\"Invalid path parameter\"}"},
        {"/api/folders?path=" + encoded(root + QStringLiteral("/.ssh")), 403,
         "{\"error\":\"Access denied\",\"success\":false}"},
        {"/api/folders?path=" + encoded(root + QStringLiteral("/no-such-folder")), 400,
         "{\"error\":\"Directory does not exist\",\"success\":false}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target.constData());
        const WebAnswerSeen answer = get(c.target, {withToken(token)});
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.body, c.body);
    }
}

} // namespace
