// Browser uploads: chunks through the real route (form reading included), free names, refusals,
// and the journal that clears what an upload left behind.

#include "app/core/fs/file_system_exception.h"
#include "tests/app/services/file_server/web_server_fixture.h"

#include <csignal>
#include <sys/resource.h>


namespace parvolan::test {
namespace {

// The defaults describe a complete upload of one chunk, so a test states only what differs. The
// tests fill it by position, so the order of the fields matters.
struct ChunkFields {
    QByteArray path;
    QByteArray uploadId = "up-1";
    int index = 0;
    int total = 1;
    QByteArray fileName = "a.txt";
    QByteArray bytes;
    bool withFile = true;
};

// Lays out the form as a browser does: a delimiter line, the part's headers, a blank line, the
// value. The path and the other fields come before the file. originalSize is 0 whatever the bytes
// are, and the uploads here are expected to succeed all the same.
QByteArray multipart(const ChunkFields& f, const QByteArray& boundary) {
    QByteArray body;
    const auto field = [&](const QByteArray& name, const QByteArray& value) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    };
    field("path", f.path);
    field("uploadId", f.uploadId);
    field("chunkIndex", QByteArray::number(f.index));
    field("totalChunks", QByteArray::number(f.total));
    field("originalSize", "0");
    // Leaving the part out is a different case from sending it with an empty file name, and the
    // server answers the two differently.
    if (f.withFile)
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + f.fileName +
                "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + f.bytes + "\r\n";
    body += "--" + boundary + "--\r\n";
    return body;
}

// Files of this process may grow to `bytes` at most while it lives: writes beyond fail part
// way, as on a full disk.
class FileSizeLimit {
public:
    // The signal is ignored before the limit is set, because SIGXFSZ ends the process by default;
    // ignored, it lets the write fail with an error. Only the soft limit is lowered. The hard one
    // stays, so the old value can be restored without special rights.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &m_before);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limited{bytes, m_before.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    // The limit goes back first and the handler second, so there is no moment when the low limit
    // meets the default action. The limit applies to the whole process, so the object should live
    // only around the write that is meant to fail.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_before);
        std::signal(SIGXFSZ, m_handler);
    }
    // A copy would restore the limit and the handler a second time.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_before{};
    void (*m_handler)(int) = nullptr;
};

class UploadsTest : public WebServerTest {
protected:
    WebAnswerSeen sendChunk(const QByteArray& token, const ChunkFields& fields) {
        // The delimiter in the body is this with two more dashes in front, which gives six in all.
        const QByteArray boundary = "----formBoundaryX7q";
        return askWeb(port, {"POST", "/upload-chunk",
                             {withToken(token), {"Origin", "http://localhost:" + QByteArray::number(port)},
                              {"Content-Type", "multipart/form-data; boundary=" + boundary}},
                             multipart(fields, boundary)});
    }
    QStringList hiddenFolders(const QString& folder) const {
        // The folder names start with a dot, so they are listed only with QDir::Hidden.
        return QDir(root + u'/' + folder).entryList({QStringLiteral(".parvolan-upload-*")}, QDir::Dirs | QDir::Hidden);
    }
    QStringList journalEntries() const {
        return QDir(storeDir.filePath(QStringLiteral("journal"))).entryList({QStringLiteral("*.json")}, QDir::Files);
    }
};

TEST_F(UploadsTest, ChunksInAnyOrderAndSentTwiceMakeTheSameFile) {
    const QByteArray token = admit(WebAccessDecision::allowEdit);
    const QString folder = freshFolder();
    const QByteArray folderPath = (root + u'/' + folder).toUtf8();
    // Pieces that look like the form's own delimiter and are larger than one read of the body.
    const QList<QByteArray> pieces{QByteArray(300 * 1024, 'a') + "\r\n------formBoundaryX7", "\r\n--\r\n",
                                   QByteArray(70 * 1024, 'c')};
    // The received counts have to run 1, 2, 2, 3, and only the fourth answer may say completed.
    const QList<int> order{2, 0, 0, 1};
    for (int sent = 0; sent < order.size(); ++sent) {
        const int index = order[sent];
        const WebAnswerSeen answer =
            sendChunk(token, {folderPath, "up-order", index, 3, "data.bin", pieces[index]});
        ASSERT_EQ(answer.status, 200) << answer.body.constData();
        const QJsonObject json = answer.json();
        const int distinct = sent < 2 ? sent + 1 : sent; // the repeat of chunk 0 adds nothing
        EXPECT_EQ(json.value(u"received").toInt(), distinct);
        EXPECT_EQ(json.value(u"completed").toBool(), sent == order.size() - 1);
        if (sent == order.size() - 1) {
            EXPECT_EQ(json.value(u"path").toString(), root + u'/' + folder + QStringLiteral("/data.bin"));
        }
    }
    EXPECT_EQ(readFile(folder + QStringLiteral("/data.bin")), pieces[0] + pieces[1] + pieces[2]);
    EXPECT_TRUE(hiddenFolders(folder).isEmpty());
    // A finished upload leaves neither its working folder nor a journal entry.
    EXPECT_TRUE(journalEntries().isEmpty());
}

// A chunk of the largest size a browser may send arrives whole, byte for byte, in its place:
// the body comes in many reads and goes to the disk in many writes.
TEST_F(UploadsTest, AChunkOfTheLargestSizeIsKeptByteForByte) {
    const QByteArray token = admit(WebAccessDecision::allowEdit);
    const QString folder = freshFolder();
    const QByteArray folderPath = (root + u'/' + folder).toUtf8();
    QByteArray largest(WebUploads::kChunkLimit, Qt::Uninitialized);
    // The part i * 7 repeats every 256 bytes; i / 4093 shifts it, so blocks at round offsets
    // differ. Byte 0 is 0, while byte 4096 is 28,672 + 1, which ends in 1. A buffer written twice
    // or in the wrong place therefore shows.
    for (qsizetype i = 0; i < largest.size(); ++i)
        largest[i] = static_cast<char>((i * 7 + i / 4093) & 0xff);
    const QByteArray tail = "tail";
    // The later chunk goes first, so the large one has to take its place in front of bytes already
    // held. The later one is just over 64 KiB.
    for (int index : {1, 0}) {
        const WebAnswerSeen answer = sendChunk(token, {folderPath, "largest", index, 2, "big.bin",
                                                       index == 0 ? largest : largest.left(65'537) + tail});
        ASSERT_EQ(answer.status, 200) << answer.body.constData();
    }
    // Compared as a plain truth value, so a failure does not print megabytes of bytes.
    EXPECT_TRUE(readFile(folder + QStringLiteral("/big.bin")) == largest + largest.left(65'537) + tail);
}

// A chunk the disk takes only in part is refused and counts for nothing: sent again, it gives
// the whole file, also with a later chunk that came meanwhile.
TEST_F(UploadsTest, AChunkTheDiskRefusesCanBeSentAgain) {
    const QString folder = root + u'/' + freshFolder();
    const QByteArray first(300 * 1024, 'a');
    const QByteArray second(300 * 1024, 'b');
    const QByteArray third(10, 'c');
    // Calls the uploads directly, past the HTTP route, so that the exception itself can be seen.
    // The sixth argument is the browser that owns the upload.
    const auto send = [&](int index, const QByteArray& bytes) {
        return await(uploads->writeChunk(folder, bytes, QStringLiteral("full"), index, QStringLiteral("f.bin"),
                                         QStringLiteral("b"), {}, 3));
    };
    send(0, first);
    {
        // The limit lies above one chunk of 300 KiB and below two together, so the second chunk
        // fails part way only because it extends a file that already holds the first. The block
        // lifts the limit again before the next chunk.
        const FileSizeLimit limit(400 * 1024);
        EXPECT_THROW(send(1, second), FileSystemException);
    }
    // Chunks 0 and 2 count; the part of chunk 1 that reached the disk does not.
    EXPECT_EQ(send(2, third).value(u"received").toInt(), 2);
    const QJsonObject done = send(1, second);
    EXPECT_TRUE(done.value(u"completed").toBool());
    // readFile wants a path relative to the root, so the root and its slash are cut off.
    EXPECT_EQ(readFile(folder.mid(root.size() + 1) + QStringLiteral("/f.bin")), first + second + third);
    EXPECT_TRUE(QDir(folder).entryList({QStringLiteral(".parvolan-upload-*")}, QDir::Dirs | QDir::Hidden).isEmpty());
}

TEST_F(UploadsTest, UploadsOfOneNameGetFreeNamesAndNeverReplaceAFile) {
    const QByteArray token = admit(WebAccessDecision::allowEdit);
    const QString folder = freshFolder();
    const QByteArray folderPath = (root + u'/' + folder).toUtf8();
    writeFile(folder + QStringLiteral("/a.txt"), "kept");
    // Two unfinished uploads of "a.txt" at once reserve two names.
    ASSERT_EQ(sendChunk(token, {folderPath, "one", 0, 2, "a.txt", "1-"}).status, 200);
    ASSERT_EQ(sendChunk(token, {folderPath, "two", 0, 2, "a.txt", "2-"}).status, 200);
    // A name is reserved at the first chunk, not at the end: "two" finishes first and still gets
    // a(2).txt, because "one" took a(1).txt before it.
    EXPECT_EQ(sendChunk(token, {folderPath, "two", 1, 2, "a.txt", "end"}).json().value(u"path").toString(),
              root + u'/' + folder + QStringLiteral("/a(2).txt"));
    EXPECT_EQ(sendChunk(token, {folderPath, "one", 1, 2, "a.txt", "end"}).json().value(u"path").toString(),
              root + u'/' + folder + QStringLiteral("/a(1).txt"));
    EXPECT_EQ(readFile(folder + QStringLiteral("/a.txt")), "kept");
    EXPECT_EQ(readFile(folder + QStringLiteral("/a(1).txt")), "1-end");
    EXPECT_EQ(readFile(folder + QStringLiteral("/a(2).txt")), "2-end");
}

TEST_F(UploadsTest, RefusalsNameWhatIsWrong) {
    const QByteArray token = admit(WebAccessDecision::allowEdit);
    const QString folder = freshFolder();
    const QByteArray folderPath = (root + u'/' + folder).toUtf8();
    // Left unfinished on purpose: the first row of the table sends the same id with 4 chunks
    // instead of 3, and can be refused only while this upload is open.
    ASSERT_EQ(sendChunk(token, {folderPath, "same", 0, 3, "x.txt", "x"}).status, 200);
    struct Case {
        ChunkFields fields;
        int status;
        QByteArray text;
    };
    ChunkFields noFile{folderPath, "n", 0, 1, "n.txt", "n"};
    noFile.withFile = false;
    // Chunk indexes start at 0, so index 3 of 3 is one too far. The folders .ssh and
    // .config/autostart are refused although they lie within the root and the browser may edit.
    // The last row is a single byte over the limit.
    const Case cases[] = {
        {{folderPath, "same", 1, 4, "x.txt", "x"}, 400, "Upload details changed"},
        {{folderPath, "i", 3, 3, "x.txt", "x"}, 400, "Invalid upload chunk"},
        {{folderPath, "i", 0, 65'537, "x.txt", "x"}, 400, "Invalid upload chunk"},
        {{folderPath, "n", 0, 1, "..", "x"}, 400, "Invalid file name"},
        {{folderPath, "n", 0, 1, "", "x"}, 400, "No filename provided"},
        {noFile, 400, "Missing required chunk data"},
        {{(root + QStringLiteral("/.ssh")).toUtf8(), "p", 0, 1, "k.txt", "x"}, 403, "Invalid upload path"},
        {{(root + QStringLiteral("/.config/autostart")).toUtf8(), "p", 0, 1, "k.desktop", "x"}, 403, "Invalid upload path"},
        {{"../../etc", "p", 0, 1, "k.txt", "x"}, 403, "Invalid upload path"},
        {{folderPath, "big", 0, 1, "big.bin", QByteArray(WebUploads::kChunkLimit + 1, 'b')}, 413, "Upload chunk too large"},
    };
    for (const Case& c : cases) {
        const WebAnswerSeen answer = sendChunk(token, c.fields);
        EXPECT_EQ(answer.status, c.status) << c.text.constData();
        EXPECT_EQ(answer.body, c.text);
    }
    // The status alone would not show that nothing was written before the refusal.
    EXPECT_FALSE(QFile::exists(root + QStringLiteral("/.ssh/k.txt")));
    // The first upload goes on as it began.
    EXPECT_EQ(sendChunk(token, {folderPath, "same", 1, 3, "x.txt", "y"}).json().value(u"received").toInt(), 2);

    // A second browser that may only look: its chunk is well formed and goes to an allowed folder,
    // so the 403 comes from its permission.
    const QByteArray viewer = admit(WebAccessDecision::allowView);
    EXPECT_EQ(sendChunk(viewer, {folderPath, "v", 0, 1, "v.txt", "v"}).status, 403);
    EXPECT_FALSE(QFile::exists(root + u'/' + folder + QStringLiteral("/v.txt")));
}

TEST_F(UploadsTest, ABrowserCancelsOnlyItsOwnUploads) {
    const QString folder = root + u'/' + freshFolder();
    // Each of the other three uploads differs from the one to be cancelled, u2, in one point: u1
    // in the folder, u3 in the browser, u4 in the file name.
    await(uploads->writeChunk(root, "a", QStringLiteral("u1"), 0, QStringLiteral("a.txt"), QStringLiteral("mine"), {}, 2));
    await(uploads->writeChunk(folder, "a", QStringLiteral("u2"), 0, QStringLiteral("a.txt"), QStringLiteral("mine"), {}, 2));
    await(uploads->writeChunk(folder, "a", QStringLiteral("u3"), 0, QStringLiteral("a.txt"), QStringLiteral("theirs"), {}, 2));
    await(uploads->writeChunk(folder, "b", QStringLiteral("u4"), 0, QStringLiteral("b.txt"), QStringLiteral("mine"), {}, 2));
    ASSERT_EQ(uploads->unfinishedCount(), 4);
    // The upload id is left empty, so the uploads are picked by folder, browser and file name.
    await(uploads->cancel(folder, QStringLiteral("mine"), {}, QStringLiteral("a.txt")));
    EXPECT_EQ(uploads->unfinishedCount(), 3); // the root's, the other browser's and "b.txt" stay
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/a.txt")));
    // The browser "theirs" asked for a.txt while u2 held it and so got a(1).txt; its placeholder
    // has to survive.
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/a(1).txt")));
    // Closing drops the unfinished uploads, also the one in the root, which TearDown would not
    // clear since it removes only the folders a test made.
    await(uploads->close());
    EXPECT_EQ(uploads->unfinishedCount(), 0);
    EXPECT_TRUE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(UploadsTest, AnIdleUploadIsDroppedWithItsPlaceholderFolderAndJournalEntry) {
    const QString folder = root + u'/' + freshFolder();
    await(uploads->writeChunk(folder, "old", QStringLiteral("idle"), 0, QStringLiteral("idle.txt"), QStringLiteral("b"), {}, 2));
    ASSERT_EQ(journalEntries().size(), 1);
    // The uploads read the time from the fixture's clock, so moving it ages the upload without
    // waiting.
    clock = clock.addSecs(901);
    // No clean-up is called here: the next chunk written, though of another upload, is what drops
    // the idle one.
    await(uploads->writeChunk(folder, "new", QStringLiteral("fresh"), 0, QStringLiteral("fresh.txt"), QStringLiteral("b"), {}, 2));
    EXPECT_EQ(uploads->unfinishedCount(), 1);
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/idle.txt")));
    // One entry before and one after, but no longer the same: the idle upload's is gone and the
    // fresh one's has come.
    EXPECT_EQ(journalEntries().size(), 1);
    EXPECT_EQ(QDir(folder).entryList({QStringLiteral(".parvolan-upload-*")}, QDir::Dirs | QDir::Hidden).size(), 1);
}

// A run that ends without closing its uploads (a kill) leaves placeholders, hidden folders and
// journal entries; the next run removes them once they have been quiet long enough, but keeps a
// placeholder someone wrote to meanwhile.
TEST_F(UploadsTest, TheNextRunClearsWhatAKilledRunLeftBehind) {
    const QString folder = root + u'/' + freshFolder();
    const QString journal = storeDir.filePath(QStringLiteral("killed-run"));
    {
        // A journal of its own keeps this run apart from the fixture's uploads. No clock is set,
        // so the default one applies.
        WebUploadsOptions options;
        options.journal = journal;
        WebUploads killed(options);
        await(killed.writeChunk(folder, "x", QStringLiteral("k1"), 0, QStringLiteral("gone.txt"), QStringLiteral("b"), {}, 2));
        await(killed.writeChunk(folder, "x", QStringLiteral("k2"), 0, QStringLiteral("used.txt"), QStringLiteral("b"), {}, 2));
    } // destroyed without close()
    ASSERT_EQ(QDir(journal).entryList({QStringLiteral("*.json")}, QDir::Files).size(), 2);
    // Puts bytes into the placeholder of the second upload, as a user might who saves under that
    // name. It is no longer empty when the sweep comes.
    QFile used(folder + QStringLiteral("/used.txt"));
    ASSERT_TRUE(used.open(QIODevice::WriteOnly));
    used.write("written meanwhile");
    used.close();

    // Starts from the real time, since the killed run had no test clock. `later` is captured by
    // reference, so moving it also moves the time of `next`.
    QDateTime later = QDateTime::currentDateTime();
    WebUploadsOptions options;
    options.journal = journal;
    options.now = [&later] { return later; };
    WebUploads next(options);
    // The entries are seconds old, so this sweep has to leave them alone: a run that is still
    // working could own them.
    await(next.sweepJournal());
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/gone.txt"))) << "still within the quiet time";

    later = later.addSecs(901);
    await(next.sweepJournal());
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/gone.txt")));
    EXPECT_EQ(readFile(folder.mid(root.size() + 1) + QStringLiteral("/used.txt")), "written meanwhile");
    EXPECT_TRUE(QDir(folder).entryList({QStringLiteral(".parvolan-upload-*")}, QDir::Dirs | QDir::Hidden).isEmpty());
    // The entry for used.txt goes as well, although the file itself is kept; otherwise each later
    // run would come back to it.
    EXPECT_TRUE(QDir(journal).entryList({QStringLiteral("*.json")}, QDir::Files).isEmpty());
}

// A browser goes on with an upload after the run that held it was killed: the new run claims
// only the chunks it holds itself, finishes only once every byte is there, and never writes
// into the killed run's placeholder.
TEST_F(UploadsTest, AnUploadGoingOnAfterAKillClaimsOnlyWhatThisRunHolds) {
    const QString folder = root + u'/' + freshFolder();
    const QString journal = storeDir.filePath(QStringLiteral("resumed-run"));
    const QList<QByteArray> chunks{QByteArray(200 * 1024, 'a'), QByteArray(200 * 1024, 'b'), "tail"};
    // The same id, name and browser go to whichever run is given, as from a browser that does not
    // notice the restart.
    const auto send = [&](WebUploads& run, int index) {
        return await(run.writeChunk(folder, chunks[index], QStringLiteral("r1"), index, QStringLiteral("film.bin"),
                                    QStringLiteral("b"), {}, 3));
    };
    WebUploadsOptions options;
    options.journal = journal;
    {
        WebUploads killed(options);
        send(killed, 0);
        EXPECT_EQ(send(killed, 1).value(u"received").toInt(), 2);
    } // destroyed without close()

    // Shares the journal of the killed run, which still lists the upload with two chunks received.
    WebUploads next(options);
    const QJsonObject after = send(next, 2);
    // The count is 1 and not 3: what the killed run had received is not added. A higher count
    // could make the browser skip chunks that this run does not have.
    EXPECT_EQ(after.value(u"received").toInt(), 1);
    EXPECT_FALSE(after.value(u"completed").toBool());
    // The chunks the browser had already sent are needed again; the file is complete only with the
    // third one this run receives.
    send(next, 0);
    const QJsonObject done = send(next, 1);
    ASSERT_TRUE(done.value(u"completed").toBool());
    const QString path = done.value(u"path").toString();
    EXPECT_NE(path, folder + QStringLiteral("/film.bin")) << "the killed run's placeholder is not taken over";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The full content is compared, because a file finished too early could have the right length
    // and still have gaps.
    EXPECT_EQ(file.readAll(), chunks[0] + chunks[1] + chunks[2]);
    EXPECT_EQ(QFileInfo(folder + QStringLiteral("/film.bin")).size(), 0);
}

TEST(WebUploadNames, BothSpellingsOfANameAreTried) {
    EXPECT_EQ(webUploadNamesFor(QStringLiteral("a.txt")), QStringList{QStringLiteral("a.txt")});
    // Browsers may send a quote in a form's file name as %22, so a name is looked for in that
    // spelling first and then with underscores. A name without such a character gives one entry,
    // not the same one twice.
    EXPECT_EQ(webUploadNamesFor(QStringLiteral("say \"hi\".txt")),
              (QStringList{QStringLiteral("say %22hi%22.txt"), QStringLiteral("say _hi_.txt")}));
    // A name that cannot be a file gives an empty list, so there is nothing to look up.
    EXPECT_TRUE(webUploadNamesFor(QStringLiteral("..")).isEmpty());
}

} // namespace
} // namespace parvolan::test
