// Which files the reader takes and how, the start of large text files, and the host's answers
// for photos, PDFs and videos, played by a fake host.

#include "app/services/content_reader/content_reader.h"

#include "app/core/host/platform_channels.h"
#include "toolkit/messenger.h"
#include "toolkit/method_channel.h"

#include "tests/app/services/content_reader/zip_maker.h"
#include "tests/support/test_env.h"
#include "tests/support/test_files.h"

#include <QStringDecoder>
#include <QThread>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <memory>

namespace parvolan {
namespace {

// One recorded request. It is not ContentReader::HostCall, which is the callable handed to the
// reader.
struct HostCall {
    QString method;
    QVariantMap arguments;
};

// Answers each call with the next prepared answer and keeps what was asked.
class FakeHost {
public:
    // The two empty answers differ: nullopt plays a missing host reader, an empty map plays a host
    // that reported an error.
    QList<std::optional<QVariantMap>> answers;
    QList<HostCall> calls;

    ContentReader::HostCall call() {
        return [this](const QString& method, const QVariantMap& arguments) -> std::optional<QVariantMap> {
            calls.append(HostCall{method, arguments});
            // Running out of answers looks like a missing host, so a test that prepares too few
            // gets nullopt from the read and not a crash.
            return answers.isEmpty() ? std::nullopt : answers.takeFirst();
        };
    }
};

class ContentReaderTest : public ::testing::Test {
protected:
    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = m_dir.filePath(name);
        EXPECT_TRUE(test::writeFile(path, bytes));
        return path;
    }

    // A negative size means the file's real one. Tests pass a size of their own to cross a bound
    // without writing a large file, or to name a path that does not exist.
    std::optional<ReaderChunks> read(const QString& path, ReaderKind kind, qint64 size = -1,
                                     ContentReader::KeepGoing keepGoing = {}) {
        const ContentReader reader(m_host.call());
        if (size < 0)
            size = QFileInfo(path).size();
        return reader.read(path, kind, size, keepGoing);
    }

    QTemporaryDir m_dir;
    FakeHost m_host;
};

// The result has two kinds of nothing, which the tests below keep apart: nullopt means the reader
// does not take this file, an empty list means it was read and held no text.
TEST_F(ContentReaderTest, TakesTextByExtensionAndLeavesOtherKindsAlone) {
    const QString csv = write(QStringLiteral("table.CSV"), "name,count\nscrews,4\n");
    const QString log = write(QStringLiteral("server.log"), "a line of log\n");
    const QString code = write(QStringLiteral("main.txt"), "int main() {}\n");
    EXPECT_EQ(read(csv, ReaderKind::any),
              (ReaderChunks{ReaderChunk{QStringLiteral("name,count\nscrews,4"), ReaderSource::text, {}, {}}}));
    EXPECT_EQ(read(csv, ReaderKind::document)->size(), 1);
    EXPECT_FALSE(read(log, ReaderKind::document));
    EXPECT_FALSE(read(log, ReaderKind::any));
    // The extension is one the reader takes, so it is the kind alone that turns this file away.
    EXPECT_FALSE(read(code, ReaderKind::code));
    EXPECT_FALSE(read(code, ReaderKind::audio));
    EXPECT_FALSE(read(code, ReaderKind::archive));
    EXPECT_TRUE(m_host.calls.isEmpty());
}

TEST_F(ContentReaderTest, ReadsTextInTheEncodingItIsStoredIn) {
    // The mark FF FE announces little-endian UTF-16; the loop then adds the two bytes of each
    // character as they lie in memory, which is the same order on a little-endian machine.
    QByteArray utf16("\xFF\xFE", 2);
    for (const QChar c : QStringLiteral("Grüße aus Köln"))
        utf16 += QByteArray::fromRawData(reinterpret_cast<const char*>(&c), 2);
    EXPECT_EQ(ContentReader::plain(utf16).value(0).text, QStringLiteral("Grüße aus Köln"));
    // E9 followed by a blank is not valid UTF-8 and there is no mark in front, so each byte has to
    // be taken as one character.
    EXPECT_EQ(ContentReader::plain("caf\xE9 cr\xE8me").value(0).text, QStringLiteral("café crème"));
    EXPECT_EQ(ContentReader::plain("line one\rline two").value(0).text, QStringLiteral("line one\nline two"));
    // Binary data under a text name is read and holds no text.
    EXPECT_TRUE(ContentReader::plain(QByteArray("PK\x03\x04\0\0\x01\x02", 8)).isEmpty());
}

TEST_F(ContentReaderTest, AHugeTextFileIsReadOnlyToItsHeadAndACutCharacterDropped) {
    // A sparse file of 2 GiB costs no disk; its first bytes are text, with a two-byte character
    // straddling the head's end.
    const QString path = m_dir.filePath(QStringLiteral("huge.txt"));
    // One byte short of the head, so of the two bytes added next, C3 is the last inside the head
    // and A9 the first outside it.
    QByteArray start(ContentReader::kPlainHeadBytes - 1, 'a');
    start += "\xC3\xA9 tail";
    ASSERT_TRUE(test::writeFile(path, start));
    ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), qint64(2) << 30), 0);
    const ContentReader::Head head = ContentReader::head(path);
    EXPECT_EQ(head.bytes.size(), ContentReader::kPlainHeadBytes);
    EXPECT_TRUE(head.truncated);
    const std::optional<ReaderChunks> chunks = read(path, ReaderKind::any);
    ASSERT_TRUE(chunks);
    qsizetype total = 0;
    for (const ReaderChunk& chunk : *chunks) {
        EXPECT_FALSE(chunk.text.contains(QChar::ReplacementCharacter));
        total += chunk.text.size();
    }
    // Only the half character is missing. The run of one letter has no blank or line break to cut
    // at, so splitting it into chunks loses nothing and the lengths can simply be added up.
    EXPECT_EQ(total, ContentReader::kPlainHeadBytes - 1);
}

TEST_F(ContentReaderTest, FilesThatCannotBeReadFailTheCall) {
    // The size is given as 10, so the failure has to come from opening the file and not from its
    // length.
    EXPECT_THROW(read(m_dir.filePath(QStringLiteral("gone.txt")), ReaderKind::any, 10), FileSystemException);
    const QString fifo = m_dir.filePath(QStringLiteral("pipe.txt"));
    // A plain open of a pipe for reading waits until someone writes, and no one does here: the
    // reader must refuse it, or this test would hang.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_THROW(read(fifo, ReaderKind::any, 0), FileSystemException);
}

TEST_F(ContentReaderTest, OfficeFilesByExtensionWithinTheirSizeBound) {
    const QByteArray bytes = test::docx("<w:p><w:r><w:t>budget meeting</w:t></w:r></w:p>");
    const QString path = write(QStringLiteral("Notes.DOCX"), bytes);
    EXPECT_EQ(read(path, ReaderKind::document).value().value(0).text, QStringLiteral("budget meeting"));
    // The size passed in decides, not the few bytes on disk. One byte over the bound gives an
    // empty list, so the file counts as read and not as one of another kind.
    EXPECT_EQ(read(path, ReaderKind::document, ContentReader::kMaxOfficeBytes + 1), ReaderChunks());
    // An office name on a file that is not one: read, no text.
    EXPECT_EQ(read(write(QStringLiteral("fake.xlsx"), "plain words"), ReaderKind::document), ReaderChunks());
    // A docx the index calls "any" is not an office read.
    EXPECT_FALSE(read(path, ReaderKind::any));
}

TEST_F(ContentReaderTest, PhotosGoToTheHostUpToTheirSizeBound) {
    const QString path = write(QStringLiteral("sign.jpg"), "jpeg");
    m_host.answers = {QVariantMap{{QStringLiteral("text"), QStringLiteral("  OPEN\nDAILY  ")},
                                  {QStringLiteral("labels"), QStringList{QStringLiteral("sign"), QStringLiteral("street")}}}};
    // The bound itself is still allowed. The text is trimmed only at its ends, keeping the line
    // break inside, and the labels are joined into a single chunk after it.
    EXPECT_EQ(read(path, ReaderKind::photo, ContentReader::kMaxPhotoBytes),
              (ReaderChunks{ReaderChunk{QStringLiteral("OPEN\nDAILY"), ReaderSource::ocr, {}, {}},
                            ReaderChunk{QStringLiteral("sign street"), ReaderSource::label, {}, {}}}));
    ASSERT_EQ(m_host.calls.size(), 1);
    EXPECT_EQ(m_host.calls[0].method, QStringLiteral("photo"));
    EXPECT_EQ(m_host.calls[0].arguments, (QVariantMap{{QStringLiteral("path"), path}}));

    EXPECT_EQ(read(path, ReaderKind::photo, ContentReader::kMaxPhotoBytes + 1), ReaderChunks());
    // The count has not moved, so the file over the bound was turned away before the host was
    // asked.
    EXPECT_EQ(m_host.calls.size(), 1);

    m_host.answers = {QVariantMap()};
    EXPECT_EQ(read(path, ReaderKind::photo), ReaderChunks()); // the host's error: no text
    m_host.answers = {std::nullopt};
    EXPECT_FALSE(read(path, ReaderKind::photo)); // no host reader here
    // A host that is not ready yet is told apart from both results above by an exception, so it
    // cannot be taken for a photo without text.
    m_host.answers = {QVariantMap{{QStringLiteral("later"), true}}};
    EXPECT_THROW(read(path, ReaderKind::photo), ReaderNotReady);
}

TEST_F(ContentReaderTest, PdfPagesKeepTheirNumbers) {
    m_host.answers = {QVariantMap{{QStringLiteral("pages"),
                                   QVariantList{QStringLiteral("Invoice 42"), QStringLiteral(" \n "), QStringLiteral("Total due")}}}};
    // The blank second page gives no chunk but keeps its place in the count, so the last text is
    // on page 3 and not 2. The path need not exist, since the size is given and the fake host
    // answers.
    EXPECT_EQ(read(QStringLiteral("/nowhere/a.pdf"), ReaderKind::pdf, 10),
              (ReaderChunks{ReaderChunk{QStringLiteral("Invoice 42"), ReaderSource::page, {}, 1},
                            ReaderChunk{QStringLiteral("Total due"), ReaderSource::page, {}, 3}}));
    EXPECT_EQ(m_host.calls.value(0).arguments.value(QStringLiteral("pages")), QVariant(ContentReader::kPdfPages));
    m_host.answers = {QVariantMap{{QStringLiteral("later"), true}}};
    EXPECT_THROW(read(QStringLiteral("/nowhere/a.pdf"), ReaderKind::pdf, 10), ReaderNotReady);
}

QVariantMap frame(qint64 at, const QString& text, const QStringList& labels = {}) {
    // The added 0.7 shows that times arrive as fractions and are cut, not rounded: 2000.7 becomes
    // 2000.
    return QVariantMap{{QStringLiteral("at"), double(at) + 0.7},
                       {QStringLiteral("text"), text},
                       {QStringLiteral("labels"), labels}};
}

TEST_F(ContentReaderTest, VideoFramesGiveEachCaptionAndLabelOnceInBatches) {
    const QString dog = QStringLiteral("dog");
    m_host.answers = {
        QVariantMap{{QStringLiteral("total"), 8},
                    {QStringLiteral("frames"), QVariantList{frame(2000, QStringLiteral("Welcome\n\nChapter 1"), {dog}),
                                                            frame(6000, QStringLiteral(" welcome "), {dog}), 7,
                                                            frame(10000, QStringLiteral("Chapter 2"), {dog, QStringLiteral("ball")})}}},
        QVariantMap{{QStringLiteral("total"), 8},
                    {QStringLiteral("frames"), QVariantList{frame(14000, QString(), {QStringLiteral("ball")}),
                                                            frame(18000, QString(), {dog})}}},
        QVariantMap{{QStringLiteral("total"), 8}, {QStringLiteral("frames"), QVariantList()}},
    };
    int asked = 0;
    const std::optional<ReaderChunks> chunks = read(QStringLiteral("/v.mp4"), ReaderKind::video, 1, [&asked] {
        ++asked;
        return true;
    });
    // " welcome " at 6,000 repeats an earlier caption but for case and blanks, so it is dropped.
    // "ball" at 14,000 was already in the frame before, though in another batch; "dog" is given
    // again at 18,000 because the frame at 14,000 lacked it. The bare 7 is no frame and adds
    // nothing.
    EXPECT_EQ(chunks, (ReaderChunks{
                          ReaderChunk{QStringLiteral("Welcome\nChapter 1"), ReaderSource::ocr, 2000, {}},
                          ReaderChunk{dog, ReaderSource::label, 2000, {}},
                          ReaderChunk{QStringLiteral("Chapter 2"), ReaderSource::ocr, 10000, {}},
                          ReaderChunk{QStringLiteral("ball"), ReaderSource::label, 10000, {}},
                          ReaderChunk{dog, ReaderSource::label, 18000, {}},
                      }));
    // Asked before the second and the third batch, not before the first.
    EXPECT_EQ(asked, 2);
    ASSERT_EQ(m_host.calls.size(), 3); // the third finds no frames left and ends
    EXPECT_EQ(m_host.calls[0].arguments,
              (QVariantMap{{QStringLiteral("path"), QStringLiteral("/v.mp4")}, {QStringLiteral("from"), 0},
                           {QStringLiteral("count"), 6}, {QStringLiteral("every"), 4000}, {QStringLiteral("limit"), 40}}));
    // The next batch starts after the 4 entries that came back, the bare 7 among them, and not
    // after the 6 that were asked for.
    EXPECT_EQ(m_host.calls[1].arguments.value(QStringLiteral("from")).toLongLong(), 4);
}

TEST_F(ContentReaderTest, AVideoStoppedBetweenBatchesOrLosingItsHostGivesNoChunks) {
    const QVariantMap batch{{QStringLiteral("total"), 40}, {QStringLiteral("frames"), QVariantList{frame(0, QStringLiteral("Intro"))}}};
    // One answer is enough, since the pause comes before a second call. The caption already
    // gathered is lost with the exception.
    m_host.answers = {batch};
    EXPECT_THROW(read(QStringLiteral("/v.mp4"), ReaderKind::video, 1, [] { return false; }), ReaderPaused);
    m_host.answers = {batch, std::nullopt};
    EXPECT_FALSE(read(QStringLiteral("/v.mp4"), ReaderKind::video, 1, [] { return true; }));
    m_host.answers = {batch, QVariantMap{{QStringLiteral("later"), true}}};
    EXPECT_THROW(read(QStringLiteral("/v.mp4"), ReaderKind::video, 1, [] { return true; }), ReaderNotReady);
}

TEST_F(ContentReaderTest, AHostThatKeepsSendingFramesIsFollowedOnlyToTheSamplingLimit) {
    // The 100 answers hold 200 frames, each with a caption of its own and no labels, so every
    // frame followed gives exactly one chunk and the number of chunks is the number of frames.
    for (int i = 0; i < 100; ++i)
        m_host.answers.append(QVariantMap{{QStringLiteral("total"), 1'000'000},
                                          {QStringLiteral("frames"), QVariantList{frame(i, QStringLiteral("f%1").arg(i)),
                                                                                  frame(i, QStringLiteral("g%1").arg(i))}}});
    const std::optional<ReaderChunks> chunks =
        read(QStringLiteral("/v.mp4"), ReaderKind::video, 1, [] { return true; });
    ASSERT_TRUE(chunks);
    EXPECT_EQ(chunks->size(), ContentReader::kMaxFrames);
}

// The host's channel answers on the interface thread; the indexer waits on its own.
class ContentReaderHostTest : public ::testing::Test {
protected:
    void SetUp() override { PlatformChannels::install(&m_messenger.libraryEnd()); }
    // Taken out before the members are destroyed, so the channels are not left pointing at a
    // messenger that is gone.
    void TearDown() override { PlatformChannels::install(nullptr); }

    // Runs `work` on a thread of its own while this thread's loop delivers the host's answers.
    template <typename F> void onIndexerThread(F work) {
        // Set on the worker and polled on this thread, hence atomic.
        std::atomic_bool done{false};
        std::unique_ptr<QThread> indexer(QThread::create([&] {
            work();
            done = true;
        }));
        // Stored before the start, so that the work can already reach its own thread through it.
        m_indexer = indexer.get();
        indexer->start();
        EXPECT_TRUE(test::runUntil([&] { return done.load(); }, 20'000));
        // The flag is set just before the thread ends, so it still has to be joined before the
        // locals it uses go away.
        indexer->wait();
    }

    toolkit::Messenger m_messenger;
    // Built from the messenger's end, so it must stay declared after the messenger; it is then
    // also destroyed first.
    toolkit::MethodChannel m_host{m_messenger.hostEnd(), QStringLiteral("parvolan/reader")};
    QThread* m_indexer = nullptr;
};

TEST_F(ContentReaderHostTest, TheIndexersThreadWaitsForTheHostsAnswer) {
    m_host.setMethodCallHandler([](const toolkit::MethodCall& call, const toolkit::MethodResult& result) {
        if (call.method == QLatin1String("photo"))
            result.success(QVariantMap{{QStringLiteral("text"), QStringLiteral(" EXIT ")}});
        else
            result.error(QStringLiteral("BROKEN"));
    });
    std::optional<ReaderChunks> photo;
    std::optional<ReaderChunks> pdf;
    onIndexerThread([&] {
        // Made without a fake call, so this reader goes through the installed channel.
        const ContentReader reader;
        photo = reader.read(QStringLiteral("/p.png"), ReaderKind::photo, 10, {});
        pdf = reader.read(QStringLiteral("/d.pdf"), ReaderKind::pdf, 10, {});
    });
    EXPECT_EQ(photo, (ReaderChunks{ReaderChunk{QStringLiteral("EXIT"), ReaderSource::ocr, {}, {}}}));
    EXPECT_EQ(pdf, ReaderChunks()); // the host's error: read, no text
}

TEST_F(ContentReaderHostTest, AHostThatNeverAnswersIsGivenUpOrLeftWhenTheThreadMustStop) {
    // Keeping the results leaves the calls open; they are answered only at the end of the test.
    QList<toolkit::MethodResult> unanswered;
    m_host.setMethodCallHandler([&unanswered](const toolkit::MethodCall&, const toolkit::MethodResult& result) {
        unanswered.append(result);
    });
    // Starts with a value, so the check below proves that the call itself gave nullopt after its
    // 300 milliseconds.
    std::optional<QVariantMap> answer = QVariantMap();
    onIndexerThread([&] { answer = ContentReader::callHost(QStringLiteral("photo"), {}, std::chrono::milliseconds(300)); });
    EXPECT_FALSE(answer);

    bool paused = false;
    onIndexerThread([&] {
        // The thread interrupts itself before it asks, so the wait has to notice a request that
        // was already there. No time limit is passed: it must end by ReaderPaused.
        m_indexer->requestInterruption();
        try {
            (void)ContentReader::callHost(QStringLiteral("photo"), {});
        } catch (const ReaderPaused&) {
            paused = true;
        }
    });
    EXPECT_TRUE(paused);
    // An answer after the wait ended reaches no one and harms nothing.
    for (const toolkit::MethodResult& result : unanswered)
        result.success(QVariantMap());
    // Delivers the late answers while the channel and the messenger still exist.
    test::drainEvents();
}

TEST_F(ContentReaderHostTest, OnTheInterfaceThreadTheHostIsNotWaitedFor) {
    m_host.setMethodCallHandler([](const toolkit::MethodCall&, const toolkit::MethodResult& result) { result.success(QVariantMap()); });
    // Waiting here would block the very loop that brings the answer, so the call gives nullopt
    // even though a handler is ready.
    EXPECT_FALSE(ContentReader::callHost(QStringLiteral("photo"), {}));
}

TEST(ContentReaderNoHostTest, WithoutAHostReaderPhotosAreNotRead) {
    std::optional<ReaderChunks> chunks = ReaderChunks();
    // A thread of its own is needed: on the interface thread the result would be nullopt in any
    // case and would show nothing about the missing host.
    std::unique_ptr<QThread> indexer(QThread::create([&chunks] {
        chunks = ContentReader().read(QStringLiteral("/p.png"), ReaderKind::photo, 10, {});
    }));
    indexer->start();
    EXPECT_TRUE(test::runUntil([&] { return indexer->isFinished(); }));
    EXPECT_FALSE(chunks);
}

} // namespace
} // namespace parvolan
