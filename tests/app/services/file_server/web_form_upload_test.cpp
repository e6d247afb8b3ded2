// The single-request form upload: parts in the order they come, free names, a folder named
// after the files, and the refusals that leave nothing behind.

#include "app/services/files/disk_room.h"
#include "tests/app/services/file_server/web_server_fixture.h"

namespace parvolan::test {
namespace {

// One part of a multipart body, written in the order the test lists it, so a test can put the path
// field before or after the files.
struct FormPart {
    QByteArray name;
    QByteArray value;
    // Three states matter: nullopt writes no filename parameter, which makes a plain field; an
    // empty array writes filename="", a file part without a name; other values are written as they
    // are.
    std::optional<QByteArray> fileName;
};

class FormUploadTest : public WebServerTest {
protected:
    // Builds the body by hand so that malformed parts can be sent too. Nothing is escaped: a quote
    // in a name or the boundary text in a value would change how the body is split. The Origin is
    // the server's own address, because a write with a foreign Origin is refused before it reaches
    // the upload.
    WebAnswerSeen upload(const QByteArray& token, const QList<FormPart>& parts) {
        const QByteArray boundary = "----formBoundaryQ2";
        QByteArray body;
        for (const FormPart& part : parts) {
            body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + part.name + "\"";
            // Tests whether the optional is set, not whether the name is empty, so the case with
            // an empty file name still goes out as a file part.
            if (part.fileName)
                body += "; filename=\"" + *part.fileName + "\"\r\nContent-Type: application/octet-stream";
            // The empty line ends the part's headers. The CRLF after the value belongs to the next
            // delimiter and not to the value, which is why "two" must be stored as exactly 3
            // bytes.
            body += "\r\n\r\n" + part.value + "\r\n";
        }
        // The two extra dashes after the boundary mark the end of the whole form.
        body += "--" + boundary + "--\r\n";
        return askWeb(port, {"POST", "/upload",
                             {withToken(token), {"Origin", "http://localhost:" + QByteArray::number(port)},
                              {"Content-Type", "multipart/form-data; boundary=" + boundary}},
                             body});
    }
    static FormPart file(const QByteArray& name, const QByteArray& bytes) { return {"file", bytes, name}; }
    // Gives the absolute path below the storage root, while the fixture's file helpers take paths
    // relative to it. It reads root and so cannot be static like file().
    FormPart pathPart(const QString& folder) const { return {"path", (root + u'/' + folder).toUtf8(), std::nullopt}; }
};

// The folder already holds a.txt, so the uploaded a.txt has to become a(1).txt with the old
// content untouched, while b.txt keeps its name because nothing is in its way.
TEST_F(FormUploadTest, FilesAfterThePathTakeFreeNamesThere) {
    const QByteArray token = admit(WebAccessDecision::allowEdit);
    const QString folder = freshFolder();
    writeFile(folder + QStringLiteral("/a.txt"), "older");
    const WebAnswerSeen answer = upload(token, {pathPart(folder), file("a.txt", "one"), file("b.txt", "two")});
    ASSERT_EQ(answer.status, 200) << answer.body.constData();
    EXPECT_EQ(readFile(folder + QStringLiteral("/a.txt")), "older");
    EXPECT_EQ(readFile(folder + QStringLiteral("/a(1).txt")), "one");
    EXPECT_EQ(readFile(folder + QStringLiteral("/b.txt")), "two");
    // Two files were sent but the answer describes one, the last: b.txt, with the 3 bytes of
    // "two". Reordering the parts above changes these three expectations.
    EXPECT_EQ(answer.json().value(u"filename").toString(), QStringLiteral("b.txt"));
    EXPECT_EQ(answer.json().value(u"size").toInt(), 3);
    EXPECT_EQ(answer.json().value(u"path").toString(), root + u'/' + folder + QStringLiteral("/b.txt"));
}

// When the file's bytes come first, the target folder is not known yet. The test checks both ends
// of that: the file ends up in the folder named later, and no copy stays behind in the root.
TEST_F(FormUploadTest, AFileBeforeThePathMovesIntoThatFolderOrIsRemoved) {
    const QByteArray token = admit(WebAccessDecision::allowEdit);
    const QString folder = freshFolder();
    writeFile(folder + QStringLiteral("/early.txt"), "older");
    // Carrying the folder's name ties the file to this test, so the checks in the root look for
    // this upload and not for a file of another test.
    const QByteArray early = "early-" + folder.toUtf8() + ".txt";
    const WebAnswerSeen moved = upload(token, {file(early, "late"), pathPart(folder)});
    ASSERT_EQ(moved.status, 200) << moved.body.constData();
    EXPECT_EQ(readFile(folder + u'/' + QString::fromUtf8(early)), "late");
    EXPECT_FALSE(QFileInfo::exists(root + u'/' + QString::fromUtf8(early)));
    EXPECT_EQ(moved.json().value(u"path").toString(), root + u'/' + folder + u'/' + QString::fromUtf8(early));

    // The same order with a folder that does not exist: the file has been received by the time the
    // path turns out to be bad, so the refusal must also remove what was already taken in.
    const WebAnswerSeen nowhere = upload(token, {file(early, "lost"), pathPart(folder + QStringLiteral("/missing"))});
    EXPECT_EQ(nowhere.status, 400);
    EXPECT_TRUE(nowhere.body.startsWith("Upload directory does not exist: ")) << nowhere.body.constData();
    EXPECT_FALSE(QFileInfo::exists(root + u'/' + QString::fromUtf8(early)));
}

TEST_F(FormUploadTest, RefusalsNameWhatIsWrongAndWriteNothing) {
    const QByteArray token = admit(WebAccessDecision::allowEdit);
    const QString folder = freshFolder();
    struct Case {
        QList<FormPart> parts;
        int status;
        // Compared as a prefix, since some refusals go on with details, such as the folder after
        // "Upload directory does not exist: ".
        QByteArray body;
    };
    // Each case breaks one thing in an otherwise complete form: no file part, an empty name, a
    // name or folder that leads elsewhere, a missing or private folder, a path of 5000 bytes.
    const QList<Case> cases{
        {{pathPart(folder)}, 400, "No file data received"},
        {{pathPart(folder), FormPart{"file", "x", QByteArray()}}, 400, "No filename provided"},
        {{pathPart(folder), file("..", "x")}, 400, "Invalid upload destination"},
        // Unescaped to "......tmppwn.txt": a name the path check refuses once it is reserved.
        {{pathPart(folder), file("..\\..\\..\\tmp\\pwn.txt", "x")}, 0, "Invalid upload"},
        {{pathPart(folder + QStringLiteral("/nope")), file("x.txt", "x")}, 400, "Upload directory does not exist: "},
        {{FormPart{"path", (root + QStringLiteral("/.ssh")).toUtf8(), std::nullopt}, file("x.txt", "x")}, 0, "Invalid upload"},
        {{FormPart{"path", QByteArray(5000, 'a'), std::nullopt}, file("x.txt", "x")}, 400, "Invalid upload destination"},
    };
    for (const Case& c : cases) {
        const WebAnswerSeen answer = upload(token, c.parts);
        // 0: a private folder, refused as a path (400) or as a place (403).
        if (c.status == 0)
            EXPECT_TRUE(answer.status == 400 || answer.status == 403) << answer.status;
        else
            EXPECT_EQ(answer.status, c.status) << answer.body.constData();
        EXPECT_TRUE(answer.body.startsWith(c.body)) << answer.body.constData();
    }
    // Checked once after the loop, as the cases share one folder: a leftover from whichever case
    // shows here. Hidden entries are listed too, so a leftover with a leading dot would not be
    // missed.
    EXPECT_TRUE(QDir(root + u'/' + folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/.ssh/x.txt")));

    // The form is complete and the folder exists, so the view-only grant is the only reason left
    // for a refusal.
    const WebAnswerSeen viewOnly = upload(admit(WebAccessDecision::allowView), {pathPart(folder), file("v.txt", "v")});
    EXPECT_NE(viewOnly.status, 200);
    EXPECT_FALSE(QFileInfo::exists(root + u'/' + folder + QStringLiteral("/v.txt")));
}

// Without a length nothing can be checked up front: the free space is asked as the body
// arrives, and the upload stops while the disk still has its reserve, leaving no file.
TEST_F(FormUploadTest, AnUploadWithoutALengthStopsBeforeTheDiskFills) {
    const QByteArray token = admit(WebAccessDecision::allowEdit);
    const QString folder = freshFolder();
    const qint64 mib = 1024 * 1024;
    // Replaces the free-space reading with one that shrinks as files grow in the folder. It starts
    // at the reserve plus 6 MiB; once small.bin has taken 1 MiB, 5 MiB are left above the reserve.
    // The folder and the unit are captured by value, so the hook does not depend on this
    // function's locals.
    uploadRoom = [this, folder, mib]() -> std::optional<qint64> {
        qint64 used = 0;
        for (const QFileInfo& entry : QDir(root + u'/' + folder).entryInfoList(QDir::Files))
            used += entry.size();
        return DiskRoom::kReserveBytes + 6 * mib - used;
    };
    // Sends the path before the file, so the server knows the target folder before the first file
    // byte arrives.
    const auto chunkedUpload = [&](const QByteArray& name, qint64 bytes) {
        const QByteArray boundary = "----formBoundaryC";
        QByteArray body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"path\"\r\n\r\n" +
                          (root + u'/' + folder).toUtf8() + "\r\n--" + boundary +
                          "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name +
                          "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + QByteArray(bytes, 'u') + "\r\n--" +
                          boundary + "--\r\n";
        QByteArray chunked;
        // Cuts the body into chunks of 256 KiB, each led by its size in hex: a full one starts
        // with 40000. The 1 MiB upload gives four full chunks and a short fifth, because the
        // form's own headers come on top of the file's bytes.
        for (qsizetype at = 0; at < body.size(); at += 256 * 1024) {
            const QByteArray piece = body.mid(at, 256 * 1024);
            chunked += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
        }
        // The chunk of size zero ends the body; without it the server would keep waiting for more.
        chunked += "0\r\n\r\n";
        WebRequestOut out;
        out.method = "POST";
        out.target = "/upload";
        out.headers = {withToken(token), {"Origin", "http://localhost:" + QByteArray::number(port)},
                       {"Content-Type", "multipart/form-data; boundary=" + boundary}, {"Transfer-Encoding", "chunked"}};
        out.body = chunked;
        out.withLength = false;
        return askWeb(port, out);
    };
    // Fits in the 6 MiB above the reserve, which proves that chunked uploads work at all. Without
    // it, the refusal below could just as well mean that the chunked form is not understood.
    const WebAnswerSeen small = chunkedUpload("small.bin", mib);
    EXPECT_EQ(small.status, 200) << small.body.constData();
    EXPECT_EQ(QFileInfo(root + u'/' + folder + QStringLiteral("/small.bin")).size(), mib);

    // 12 MiB against the 5 MiB left above the reserve, so the limit is reached in the middle of
    // the body and not at its start.
    const WebAnswerSeen large = chunkedUpload("large.bin", 12 * mib);
    // The refusal goes out while the client is still sending; the close that follows can reset
    // the connection before the client reads the answer, so an answer is checked only when one
    // arrived. Either way the upload stopped and left nothing.
    if (large.status != 0) {
        EXPECT_EQ(large.status, 507) << large.body.constData();
        EXPECT_TRUE(large.body.startsWith("Not enough space")) << large.body.constData();
    }
    EXPECT_FALSE(QFileInfo::exists(root + u'/' + folder + QStringLiteral("/large.bin")));
}

} // namespace
} // namespace parvolan::test
