#include "app/presentation/thumbs/shared_snippets.h"
#include "app/presentation/thumbs/velk_paper_images.h"
#include "app/presentation/thumbs/velk_thumb_rules.h"

#include <QFile>
#include <QImage>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace parvolan;

namespace {

const PaperLook kLook{QColor(255, 255, 255), QColor(20, 20, 20), 8, QSizeF(120, 120), false};

// Pixels much darker than the white paper: where text was drawn.
int inkPixels(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += qGray(image.pixel(x, y)) < 160 && qAlpha(image.pixel(x, y)) == 255;
    return count;
}

QString linesUpTo(int count) {
    QStringList lines;
    for (int i = 1; i <= count; ++i)
        lines.append(QStringLiteral("line %1 of the note").arg(i));
    return lines.join(QLatin1Char('\n'));
}

class PaperImagesTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::shared_ptr<SharedSnippets> snippets = std::make_shared<SharedSnippets>(1 << 20, 32);
    VelkPaperImages images{snippets};

    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return path;
    }
    static VelkPaperImages::Request request(const QString& path, qint64 ms = 1000, qint64 bytes = -1) {
        return VelkPaperImages::Request{path, ms, bytes, kLook};
    }
};

} // namespace

TEST_F(PaperImagesTest, APageShowsTheFilesTextOnRoundedPaperAndFilesWithoutTextGetNone) {
    const QImage page = images.make(request(write(QStringLiteral("notes.txt"), "Hello paper\nsecond line\n")), {240, 240});
    ASSERT_FALSE(page.isNull());
    EXPECT_EQ(page.width(), 240);
    const QImage blank = VelkPaperImages::paint(QStringLiteral(" "), {240, 240}, kLook);
    EXPECT_EQ(inkPixels(blank), 0);
    EXPECT_GT(inkPixels(page), 50);
    EXPECT_NE(page, blank);
    // Paper inside, down to the last row where the item's plain shape carries it on; nothing
    // beyond the rounded corner.
    EXPECT_EQ(page.pixelColor(120, page.height() - 1), kLook.surface);
    EXPECT_EQ(qAlpha(page.pixel(0, 0)), 0);

    struct Case {
        const char* name;
        QString path;
    };
    const Case none[] = {
        {"empty", write(QStringLiteral("empty.txt"), "")},
        {"binary", write(QStringLiteral("dump.txt"), QByteArray("abc\0def", 7))},
        {"missing", dir.filePath(QStringLiteral("gone.txt"))},
    };
    for (const Case& c : none) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(images.make(request(c.path), {240, 240}).isNull());
    }
}

TEST_F(PaperImagesTest, APageShowsNineLinesOfItsSnippet) {
    const QImage thirty = VelkPaperImages::paint(linesUpTo(30), {240, 240}, kLook);
    EXPECT_EQ(thirty, VelkPaperImages::paint(linesUpTo(9), {240, 240}, kLook));
    EXPECT_NE(thirty, VelkPaperImages::paint(linesUpTo(8), {240, 240}, kLook));
}

// The picture stops a little below the last line: the blank rest of the page is drawn as a
// shape, not as pixels of a picture. It is at least twice the corner radius high, so the shape
// can start under it with its own corners hidden, and a strip that would reach the bottom
// corners is the whole page.
TEST_F(PaperImagesTest, APageIsCutBelowItsLastLineButKeepsItsCornersAndItsLines) {
    struct Case {
        const char* name;
        QString snippet;
        PaperLook look;
        QSize pixels;
        int lowest; // the strip's height in pixels, at least
        int highest; // and at most
    };
    const PaperLook shortPage{QColor(255, 255, 255), QColor(20, 20, 20), 8, QSizeF(120, 40), false};
    const PaperLook roundPage{QColor(255, 255, 255), QColor(20, 20, 20), 30, QSizeF(120, 120), false};
    const Case cases[] = {
        {"one line", QStringLiteral("one line of the note"), kLook, {240, 240}, 16, 60},
        {"four lines", linesUpTo(4), kLook, {240, 240}, 90, 200},
        {"nine lines that fill the page", linesUpTo(9), kLook, {240, 240}, 240, 240},
        {"lines on a short page", linesUpTo(3), shortPage, {240, 80}, 80, 80},
        {"corners deeper than the lines", QStringLiteral("one line"), roundPage, {120, 120}, 61, 61},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage strip = VelkPaperImages::paint(c.snippet, c.pixels, c.look);
        EXPECT_EQ(strip.width(), c.pixels.width());
        EXPECT_GE(strip.height(), c.lowest);
        EXPECT_LE(strip.height(), c.highest);
        // The last line is whole: no ink on the strip's bottom row.
        EXPECT_GT(inkPixels(strip), 0);
        EXPECT_EQ(inkPixels(strip.copy(0, strip.height() - 1, strip.width(), 1)), 0);
    }
}

TEST_F(PaperImagesTest, AChangedFileIsNamedAndDrawnAnew) {
    const QString path = write(QStringLiteral("a 50% note #1?.txt"), "first\n");
    const QString first = VelkPaperImages::source(request(path, 1000, 6));
    for (const VelkPaperImages::Request& changed : {request(path, 2000, 6), request(path, 1000, 7)})
        EXPECT_NE(VelkPaperImages::source(changed), first);

    const QString prefix = QStringLiteral("image://velkpaper/");
    ASSERT_TRUE(first.startsWith(prefix));
    const std::optional<VelkPaperImages::Request> back = VelkPaperImages::parseId(first.mid(prefix.size()));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->path, path);
    EXPECT_EQ(back->modifiedMs, 1000);
    EXPECT_EQ(back->bytes, 6);
    EXPECT_EQ(back->look.surface, kLook.surface);
    EXPECT_EQ(back->look.size, kLook.size);
    for (const char* id : {"", "ffffffff/ff141414/8/120/120/p/1000/6", "zz/ff141414/8/120/120/p/1000/6/2f61",
                           "ffffffff/ff141414/8/0/120/p/1000/6/2f61", "ffffffff/ff141414/8/120/120/q/1000/6/2f61",
                           "ffffffff/ff141414/8/120/120/p/1000/6/2f6"})
        EXPECT_FALSE(VelkPaperImages::parseId(QString::fromLatin1(id))) << id;

    const QImage before = images.make(request(path, 1000, 6), {240, 240});
    write(QStringLiteral("a 50% note #1?.txt"), "another text entirely\nwith a second line\n");
    const QImage after = images.make(request(path, 2000, 41), {240, 240});
    ASSERT_FALSE(after.isNull());
    EXPECT_NE(after, before);
    // The old name still names the old page: its text is kept, not read again.
    EXPECT_EQ(images.make(request(path, 1000, 6), {240, 240}), before);
    EXPECT_EQ(snippets->get(thumbrules::snippetKey(path, 2000, 41)),
              QStringLiteral("another text entirely\nwith a second line\n"));
}
