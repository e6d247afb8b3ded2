/*
 * Checks the rules behind thumbnails: decode widths, badge sizes, text snippets, the ids in image
 * sources, and the queue that spreads restores over frames. Most tests walk a table of inputs and
 * expected results, with SCOPED_TRACE naming the row that fails. Only the decode test writes a
 * file, in a temporary folder. The restore queue runs on counting callbacks, and a frame passes
 * only when the test calls frame().
 */
#include "app/presentation/thumbs/restore_queue.h"
#include "app/presentation/thumbs/velk_thumb_images.h"
#include "app/presentation/thumbs/velk_thumb_rules.h"
#include "app/presentation/thumbs/velk_thumbs.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>

using namespace parvolan;

TEST(ThumbRules, DecodeWidthsAreWholeStepsOf64From64To1024) {
    struct Case {
        double size, ratio;
        int px;
    };
    // Size times ratio is rounded up to the next 64 and then held in range: 65 × 1 gives 128, and
    // 600 × 2 = 1200 is held at 1024. Zero and NaN both end at the lowest step.
    const Case cases[] = {
        {40, 2, 128}, {20, 1, 64}, {600, 2, 1024}, {64, 1, 64}, {65, 1, 128}, {128, 1.5, 192}, {0, 1, 64},
        {std::numeric_limits<double>::quiet_NaN(), 1, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " at " << c.ratio);
        EXPECT_EQ(thumbrules::thumbPx(c.size, c.ratio), c.px);
    }
}

// A code paper carries its language's badge only where the badge leaves the lines readable.
TEST(ThumbRules, ACodeBadgeIsAQuarterOfThePapersShortSideFrom16To28AndNoneBelow40) {
    // A side of 100 expects 26, so the share is slightly over a quarter. 40 is raised to 16 and
    // 200 held down to 28. Infinity gives no badge instead of the largest one.
    const std::pair<double, std::optional<double>> cases[] = {
        {100, 26}, {40, 16}, {200, 28}, {39.9, std::nullopt}, {std::numeric_limits<double>::infinity(), std::nullopt},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
    };
    for (const auto& [side, badge] : cases) {
        SCOPED_TRACE(side);
        EXPECT_EQ(thumbrules::codeBadgeSize(side), badge);
    }
    // An icon named is one the build carries: a paper never shows a broken badge.
    const QString icon = VelkThumbs::codeIcon(QStringLiteral("/w/main.cpp"), true);
    // mid(3) cuts "qrc" from a "qrc:/" address, leaving the ":/" form that QFile can look up. An
    // empty name passes too.
    EXPECT_TRUE(icon.isEmpty() || QFile::exists(icon.mid(3))) << icon.toStdString();
    EXPECT_EQ(VelkThumbs::codeIcon(QStringLiteral("/w/photo.jpg"), true), QString());
}

TEST(ThumbRules, PicturesDecodeWithinTheWidthAndTwiceItNeverEnlarged) {
    struct Case {
        QSize source;
        int px;
        QSize decoded;
    };
    // 4000 × 3000 shrinks by its width to 128 × 96. By width alone 1000 × 4000 would become 128 ×
    // 512, over the height limit of 256, so it shrinks to 64 × 256.
    const Case cases[] = {
        {{4000, 3000}, 128, {128, 96}},
        {{1000, 4000}, 128, {64, 256}}, // a tall one is held by the height, 2 × px
        {{100, 80}, 128, {100, 80}},
        {{128, 256}, 128, {128, 256}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.source.width() << "x" << c.source.height());
        EXPECT_EQ(thumbrules::decodeSize(c.source, c.px), c.decoded);
    }

    // The decode itself keeps to it, after turning a picture upright.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("wide.png"));
    QImage wide(900, 300, QImage::Format_RGB32);
    wide.fill(Qt::red);
    ASSERT_TRUE(wide.save(path));
    // 300 × 128 / 900 is 42.67, and the expected height drops the fraction.
    EXPECT_EQ(VelkThumbImages::decode(path, 128).size(), QSize(128, 42));
    EXPECT_TRUE(VelkThumbImages::decode(dir.filePath(QStringLiteral("missing.png")), 128).isNull());
}

TEST(ThumbRules, ImageSourcesCarryAnyPathAndRefuseForeignOnes) {
    // The space, "%", "#", "?" and accented letters would each change or cut short a URL if they
    // went in unescaped.
    const QString path = QStringLiteral("/home/ann/50% off/été #1?.jpg");
    const QString url = VelkThumbs::imageUrl(path, 192);
    ASSERT_TRUE(url.startsWith(QStringLiteral("image://velkthumb/")));
    QString back;
    int px = 0;
    ASSERT_TRUE(VelkThumbs::parseImageId(url.mid(QStringLiteral("image://velkthumb/").size()), &back, &px));
    EXPECT_EQ(back, path);
    EXPECT_EQ(px, 192);
    // Refused in turn: nothing at all, a width with no path, a width that is no number, a path
    // part that cannot be read back, and a width of zero.
    for (const char* id : {"", "192", "x/2f61", "192/zz", "0/2f61"})
        EXPECT_FALSE(VelkThumbs::parseImageId(QString::fromLatin1(id), &back, &px)) << id;
}

TEST(ThumbRules, SnippetsReadTextAndRefuseBinaries) {
    const QByteArray thirty = [] {
        QByteArray lines;
        for (int i = 1; i <= 30; ++i)
            lines += "line " + QByteArray::number(i) + "\n";
        return lines;
    }();
    // The expected text has no line end after its last line, so the cut must drop that one too.
    QString eighteen;
    for (int i = 1; i <= 18; ++i)
        eighteen += QStringLiteral("line %1").arg(i) + (i < 18 ? QStringLiteral("\n") : QString());
    struct Case {
        const char* name;
        QByteArray bytes;
        std::optional<QString> snippet;
    };
    // Rows holding zero bytes pass their length, since QByteArray would otherwise stop at the
    // first zero. The literal "a\xFF" "b" is split because b is a hex digit and would join the
    // escape. The control character rows are ten bytes each: four of ten is refused, two of ten is
    // kept.
    const Case cases[] = {
        {"UTF-16 little-endian", QByteArray("\xFF\xFEh\0i\0", 6), QStringLiteral("hi")},
        {"UTF-16 big-endian, a last odd byte dropped", QByteArray("\xFE\xFF\0h\0i\0", 7), QStringLiteral("hi")},
        {"UTF-8 with a zero byte", QByteArray("abc\0def", 7), std::nullopt},
        {"UTF-8 cut inside a character", QByteArray("caf\xC3\xA9 cr\xC3", 9), QStringLiteral("café cr")},
        {"damaged UTF-8 still reads", QByteArray("a\xFF" "b"), QStringLiteral("a\uFFFDb")},
        {"over a fifth control characters", QByteArray("ab\x01\x02\x03\x04xyzw"), std::nullopt},
        {"a fifth exactly is still text", QByteArray("ab\x01\x02xyzwvu"), QStringLiteral("ab\x01\x02xyzwvu")},
        {"line ends and tabs", QByteArray("a\r\nb\rc\td"), QStringLiteral("a\nb\nc  d")},
        {"thirty lines keep eighteen", thirty, eighteen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(thumbrules::snippetOf(c.bytes), c.snippet);
    }
}

TEST(RestoreQueue, LetsFourGoPerFrameInOrderAndAFullQueueTakesNoTicket) {
    int frames = 0, cancelled = 0;
    RestoreQueue queue([&] { ++frames; }, [&] { ++cancelled; });
    QList<int> released;
    QList<quint64> tickets;
    for (int i = 0; i < RestoreQueue::kLimit; ++i)
        tickets.append(queue.enqueue([&released, i] { released.append(i); }));
    // However many entries wait, only one frame is asked for.
    EXPECT_EQ(frames, 1);
    // Ticket 0 means the queue refused the entry.
    EXPECT_EQ(queue.enqueue([] {}), 0u);

    // A cancelled entry does not use up one of the frame's four places, so entry 4 moves up into
    // the first batch.
    queue.cancel(tickets[1]);
    queue.frame();
    EXPECT_EQ(released, (QList<int>{0, 2, 3, 4}));
    EXPECT_EQ(frames, 2);
    while (queue.waiting() > 4)
        queue.frame();
    released.clear();
    const int before = frames;
    queue.frame();
    // One cancelled entry leaves kLimit − 1 to release in fours, so a last batch of three relies
    // on kLimit being a multiple of four.
    EXPECT_EQ(released.size(), 3);
    EXPECT_EQ(frames, before); // nothing left: no frame asked for

    // Cancelling the last waiting ticket takes back the frame it asked for.
    const quint64 last = queue.enqueue([] {});
    queue.cancel(last);
    // Still one in total: the earlier cancel left others waiting, so its frame was kept.
    EXPECT_EQ(cancelled, 1);
    EXPECT_EQ(queue.waiting(), 0);
}
