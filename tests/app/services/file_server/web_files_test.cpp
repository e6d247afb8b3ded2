// Listing, searching and fetching files as a browser does.

#include "app/services/file_server/web_reply.h"
#include "tests/app/services/file_server/web_server_fixture.h"

#include <QJsonArray>

namespace parvolan::test {
namespace {

using FilesTest = WebServerTest;

// Keeps the order of the array, so comparing the result checks the sorting of an answer as well as
// its content.
QStringList namesOf(const QJsonArray& list) {
    QStringList names;
    for (const QJsonValue& item : list)
        names << item.toObject().value(u"name").toString();
    return names;
}

// A large listing frees its memory into the allocator, which would keep it for good: once the
// requests pause the server trims the heap, and while nothing is asked nothing more runs.
TEST_F(FilesTest, TheHeapIsTrimmedWhenRequestsPauseAndNotWhileIdle) {
    const QByteArray token = admit(WebAccessDecision::allowView);
    // Admitting the browser has already made requests, so a trim is due from them. It has to be
    // over before the counter is reset, or it would be taken for one that ran while idle.
    ASSERT_TRUE(runUntil([&] { return heapTrims > 0; }));
    // A condition that is never true keeps runUntil going for its whole time limit. The first such
    // wait lets late trims pass, and the second, after the reset, watches that none follows.
    runUntil([] { return false; }, 100);
    heapTrims = 0;
    runUntil([] { return false; }, 200);
    EXPECT_EQ(heapTrims, 0);
    const QString folder = freshFolder();
    writeFile(folder + QStringLiteral("/a.txt"), "a");
    ASSERT_EQ(get("/files?path=" + encoded(root + u'/' + folder), {withToken(token)}).status, 200);
    // The single listing is to bring the counter from 0 to exactly 1.
    EXPECT_TRUE(runUntil([&] { return heapTrims == 1; }));
}

TEST_F(FilesTest, ListingShowsFoldersFirstAndHidesPrivateNames) {
    const QByteArray token = admit(WebAccessDecision::allowView);
    const QString folder = freshFolder();
    writeFile(folder + QStringLiteral("/b.txt"), "bb");
    writeFile(folder + QStringLiteral("/A photo.JPG"), "a");
    writeFile(folder + QStringLiteral("/.hidden"), "h");
    writeFile(folder + QStringLiteral("/Zeta/inner.txt"), "z");
    writeFile(folder + QStringLiteral("/alpha/inner.txt"), "z");
    // Asking with "hidden=1" does not help: .hidden stays out of the listing checked below.
    const WebAnswerSeen answer = get("/files?path=" + encoded(root + u'/' + folder) + "&hidden=1", {withToken(token)});
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.header("Cache-Control"), "no-cache, no-store, must-revalidate");
    const QJsonArray files = answer.json().value(u"files").toArray();
    // Folders come first, and within each group letter case is ignored: alpha precedes Zeta, where
    // plain byte order would put the capital Z first.
    EXPECT_EQ(namesOf(files), (QStringList{"alpha", "Zeta", "A photo.JPG", "b.txt"}));
    // Index 2 is the first file after the two folders.
    const QJsonObject photo = files.at(2).toObject();
    EXPECT_EQ(photo.value(u"size").toInt(), 1);
    EXPECT_EQ(photo.value(u"path").toString(), root + u'/' + folder + QStringLiteral("/A photo.JPG"));
    EXPECT_TRUE(photo.value(u"thumbnail").toString().startsWith(QStringLiteral("/thumbnail?file=%2F")));
    // The text file at index 3 has no thumbnail, and the folder at index 0 has no modification
    // time. Both fields are absent, not empty.
    EXPECT_FALSE(files.at(3).toObject().contains(u"thumbnail"));
    EXPECT_FALSE(files.at(0).toObject().contains(u"modified"));

    // The root itself, by "/" or no path at all; private folders of the root are not in it.
    writeFile(QStringLiteral(".ssh/config"), "x");
    const QStringList top = namesOf(get("/files?path=/", {withToken(token)}).json().value(u"files").toArray());
    EXPECT_TRUE(top.contains(folder));
    EXPECT_FALSE(top.contains(QStringLiteral(".ssh")));
    EXPECT_EQ(namesOf(get("/files", {withToken(token)}).json().value(u"files").toArray()), top);

    // A folder that does not exist still gives status 200; the failure is told by "error" in the
    // body.
    const WebAnswerSeen missing = get("/files?path=" + encoded(root + QStringLiteral("/no-such")), {withToken(token)});
    EXPECT_EQ(missing.status, 200);
    EXPECT_EQ(missing.json().value(u"error").toString(), QStringLiteral("Folder not found or inaccessible"));
}

TEST_F(FilesTest, ListingOfALargeFolderStopsAtItsBoundAndSaysSo) {
    const QByteArray token = admit(WebAccessDecision::allowView);
    const QString folder = freshFolder();
    // One file more than the bound of 1000, the smallest number that has to be cut. Removing
    // f0.txt below brings it down to the bound exactly.
    for (int i = 0; i < 1001; ++i)
        writeFile(folder + QStringLiteral("/f%1.txt").arg(i), {});
    const QByteArray target = "/files?path=" + encoded(root + u'/' + folder);
    const QJsonObject cut = get(target, {withToken(token)}).json();
    EXPECT_EQ(cut.value(u"files").toArray().size(), 1000);
    EXPECT_EQ(cut.value(u"truncated"), QJsonValue(true));

    // Exactly as many as the bound: all of them, and nothing left out.
    ASSERT_TRUE(QFile::remove(root + u'/' + folder + QStringLiteral("/f0.txt")));
    const QJsonObject whole = get(target, {withToken(token)}).json();
    EXPECT_EQ(whole.value(u"files").toArray().size(), 1000);
    // Compared as a JSON value because toBool would also give false for a missing field. This way
    // "truncated" has to be present even when nothing was cut.
    EXPECT_EQ(whole.value(u"truncated"), QJsonValue(false));
}

TEST_F(FilesTest, SearchFindsNamesInAnyCaseButNothingPrivate) {
    const QByteArray token = admit(WebAccessDecision::allowView);
    const QString folder = freshFolder();
    writeFile(folder + QStringLiteral("/report.pdf"), "r");
    writeFile(folder + QStringLiteral("/deep/Prep.txt"), "p");
    writeFile(folder + QStringLiteral("/repo/x.txt"), "folder name matches, file does not");
    writeFile(QStringLiteral(".cache/reports.txt"), "private");
    // The query decodes to " rEp " and has to match without its spaces and in any letter case. It
    // is found at the start of report.pdf and inside Prep.txt.
    const WebAnswerSeen answer = get("/search-everywhere?query=%20rEp%20", {withToken(token)});
    ASSERT_EQ(answer.status, 200);
    const QJsonArray hits = QJsonDocument::fromJson(answer.body).array();
    QStringList mine;
    // The search covers the whole storage root, where other tests leave files too. Hits are
    // therefore narrowed to this test's folder before the names are compared, while the check on
    // the private place applies to every hit.
    for (const QJsonValue& hit : hits) {
        const QString path = hit.toObject().value(u"path").toString();
        EXPECT_FALSE(path.contains(QStringLiteral("/.cache/"))) << path.toStdString();
        if (path.contains(folder))
            mine << hit.toObject().value(u"name").toString();
    }
    EXPECT_EQ(mine, (QStringList{"Prep.txt", "report.pdf"}));
    // A query of one space is empty once trimmed and gets 400.
    EXPECT_EQ(get("/search-everywhere?query=%20", {withToken(token)}).status, 400);
    EXPECT_EQ(get("/search-everywhere", {withToken(token)}).status, 404); // no "query": no route
}

TEST_F(FilesTest, InlineFilesServeByteRanges) {
    const QByteArray token = admit(WebAccessDecision::allowView);
    const QString folder = freshFolder();
    // The content repeats every 251 bytes, so a range served from a wrong offset is noticed unless
    // it is off by a multiple of 251. Byte 500, for instance, is 500 - 251 = 249, while byte 0 is
    // 0.
    QByteArray bytes(1000, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i % 251);
    writeFile(folder + QStringLiteral("/clip.mp4"), bytes);
    const QByteArray target = "/file?path=" + encoded(root + u'/' + folder + QStringLiteral("/clip.mp4"));
    const auto ranged = [&](const QByteArray& range) { return get(target, {withToken(token), {"Range", range}}); };

    const WebAnswerSeen whole = get(target, {withToken(token)});
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, bytes);
    EXPECT_EQ(whole.header("Content-Type"), "video/mp4");
    EXPECT_EQ(whole.header("Accept-Ranges"), "bytes");
    EXPECT_EQ(whole.header("X-Content-Type-Options"), "nosniff");
    // Video is not active content, so it comes without the sandbox policy that an HTML download
    // carries.
    EXPECT_FALSE(whole.hasHeader("Content-Security-Policy"));

    struct Case {
        QByteArray range;
        int status;
        QByteArray contentRange;
        QByteArray body;
    };
    const Case cases[] = {
        {"bytes=100-199", 206, "bytes 100-199/1000", bytes.mid(100, 100)},
        {"bytes=100-99999999", 206, "bytes 100-999/1000", bytes.mid(100)},
        {"bytes=-500", 206, "bytes 500-999/1000", bytes.mid(500)}, // the last 500 bytes
        {"bytes=1000-", 416, "bytes */1000", {}},
        {"bytes=300-200", 416, "bytes */1000", {}},
    };
    for (const Case& c : cases) {
        const WebAnswerSeen answer = ranged(c.range);
        EXPECT_EQ(answer.status, c.status) << c.range.constData();
        EXPECT_EQ(answer.header("Content-Range"), c.contentRange) << c.range.constData();
        EXPECT_EQ(answer.body, c.body) << c.range.constData();
    }
}

TEST_F(FilesTest, OpenRangesOfLargeMediaComeInOneMegabytePieces) {
    const QByteArray token = admit(WebAccessDecision::allowView);
    const QString folder = freshFolder();
    // The file is 5 * 1024 * 1024 = 5242880 bytes. A range without an end gets the first 1048576
    // of them, bytes 0 to 1048575, and the total in Content-Range tells the player that more can
    // be asked for.
    writeFile(folder + QStringLiteral("/long.webm"), QByteArray(5 * 1024 * 1024, 'v'));
    const WebAnswerSeen first = get("/file?path=" + encoded(root + u'/' + folder + QStringLiteral("/long.webm")),
                                    {withToken(token), {"Range", "bytes=0-"}});
    EXPECT_EQ(first.status, 206);
    EXPECT_EQ(first.header("Content-Range"), "bytes 0-1048575/5242880");
    EXPECT_EQ(first.body.size(), 1048576);
}

TEST_F(FilesTest, DownloadsAreWholeAttachmentsThatNeverRunInThePage) {
    const QByteArray token = admit(WebAccessDecision::allowView);
    const QString folder = freshFolder();
    // The quote and the accented letter cannot stand as they are in the plain file name, so each
    // becomes "_" there, giving a__.html. The second form, filename*, carries the real name
    // percent-encoded, with the quote as %22 and the letter as its two UTF-8 bytes.
    const QString name = QStringLiteral("a\"é.html");
    writeFile(folder + u'/' + name, "<script>alert(1)</script>");
    const QByteArray target = "/download?file=" + encoded(root + u'/' + folder + u'/' + name);
    const WebAnswerSeen answer = get(target, {withToken(token), {"Range", "bytes=0-3"}});
    EXPECT_EQ(answer.status, 200); // a download ignores Range
    EXPECT_EQ(answer.body, "<script>alert(1)</script>");
    // and does not offer what it ignores: a client told otherwise resumes into a whole file
    EXPECT_EQ(answer.header("Accept-Ranges"), QByteArray());
    EXPECT_EQ(answer.header("Content-Disposition"), "attachment; filename=\"a__.html\"; filename*=UTF-8''a%22%C3%A9.html");
    // HTML kept by a user could run scripts under the server's own origin; the sandbox policy
    // prevents that if the file is opened as a page after all.
    EXPECT_EQ(answer.header("Content-Security-Policy"), "sandbox");
    EXPECT_EQ(answer.header("X-Content-Type-Options"), "nosniff");
    // A path with no file behind it gives 404, an empty one 400.
    EXPECT_EQ(get("/download?file=" + encoded(root + QStringLiteral("/none.txt")), {withToken(token)}).status, 404);
    EXPECT_EQ(get("/download?file=", {withToken(token)}).status, 400);
}

TEST(WebReply, OnlyActiveContentIsSandboxed) {
    // The counts stand for the headers seen on served files: X-Content-Type-Options by itself, or
    // together with the sandbox policy. SVG and XML count as active just as HTML does, and neither
    // capitals nor a charset after the type change that.
    EXPECT_EQ(userFileHeaders("image/png").size(), 1);
    EXPECT_EQ(userFileHeaders("image/svg+xml").size(), 2);
    EXPECT_EQ(userFileHeaders("Text/HTML; charset=utf-8").size(), 2);
    EXPECT_EQ(userFileHeaders("application/xml").size(), 2);
}

} // namespace
} // namespace parvolan::test
