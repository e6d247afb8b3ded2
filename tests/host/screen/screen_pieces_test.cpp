// The capture's sizes, the encoder's byte stream and its rate limits, without a screen.
#include "host/screen/annex_b.h"
#include "host/screen/h264_decoder.h"
#include "host/screen/screen_encoder.h"
#include "host/screen/screen_sizing.h"

#include <gtest/gtest.h>

#include <memory>

using namespace parvolan::screen;

namespace {

QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (const int value : values)
        out.append(char(value));
    return out;
}

TEST(ScreenSizing, AskReadsFpsAndQualityAsTheWatcherSendsThem) {
    struct Case {
        QVariantMap arguments;
        CaptureAsk expected;
    };
    const QList<Case> cases = {
        {{}, {60, 1920}},
        {{{"fps", 45}}, {30, 1920}},
        {{{"fps", 60}}, {60, 1920}},
        {{{"fps", qint64(120)}}, {60, 1920}},
        {{{"fps", "30"}}, {60, 1920}},
        // A double is no integer on the channel: 30.0 asks for nothing.
        {{{"fps", 30.0}}, {60, 1920}},
        {{{"quality", "hd"}}, {60, 1280}},
        {{{"quality", "fullHd"}, {"fps", 30}}, {30, 1920}},
        {{{"quality", 1}}, {60, 1920}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CaptureAsk::fromArguments(c.arguments), c.expected) << QVariant(c.arguments).toString().toStdString();
}

TEST(ScreenSizing, CaptureIsNeverEnlargedAndHasEvenSides) {
    EXPECT_EQ(captureSize({3024, 1964}, 1920), (PictureSize{1920, 1246}));
    EXPECT_EQ(captureSize({1920, 1080}, 1280), (PictureSize{1280, 720}));
    EXPECT_EQ(captureSize({1920, 1080}, 1920), (PictureSize{1920, 1080}));
    EXPECT_EQ(captureSize({1023, 767}, 1920), (PictureSize{1024, 768}));
    EXPECT_EQ(captureSize({1080, 1920}, 1280), (PictureSize{720, 1280}));
    EXPECT_EQ(captureSize({1, 1}, 1920), (PictureSize{2, 2}));
}

TEST(ScreenAnnexB, UnitsGetStartCodesAndKeyPicturesTheirParameterSets) {
    const QByteArray units = bytes({0, 0, 0, 2, 0x65, 0xaa, 0, 0, 0, 1, 0x06});
    const QList<QByteArray> sets = {bytes({0x67, 1}), bytes({0x68, 2})};
    const auto key = toAnnexB(units, true, sets);
    ASSERT_TRUE(key);
    EXPECT_TRUE(key->key);
    EXPECT_EQ(key->data, bytes({0, 0, 0, 1, 0x67, 1, 0, 0, 0, 1, 0x68, 2, 0, 0, 0, 1, 0x65, 0xaa, 0, 0, 0, 1, 0x06}));
    const auto other = toAnnexB(units, false, sets);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->data, bytes({0, 0, 0, 1, 0x65, 0xaa, 0, 0, 0, 1, 0x06}));
}

TEST(ScreenAnnexB, TheWalkStopsAtAZeroOrOverlongLengthAndKeepsWhatCameBefore) {
    const QList<QByteArray> sets = {bytes({0x67, 1})};
    // A zero length first: nothing for a plain picture, only the sets for a key one.
    EXPECT_FALSE(toAnnexB(bytes({0, 0, 0, 0, 0x41}), false, sets));
    const auto key = toAnnexB(bytes({0, 0, 0, 0, 0x41}), true, sets);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->data, bytes({0, 0, 0, 1, 0x67, 1}));
    // A length past the end (even one that would wrap a 32-bit sum) ends the walk.
    const auto cut = toAnnexB(bytes({0, 0, 0, 1, 0x41, 0xff, 0xff, 0xff, 0xfe, 0x41}), false, sets);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->data, bytes({0, 0, 0, 1, 0x41}));
    EXPECT_FALSE(toAnnexB(bytes({0, 0, 0}), false, sets));
}

TEST(ScreenEncoder, RateLimitsAllowOneAndAHalfTimesTheAverageInAnySecond) {
    const auto limits = ScreenEncoder::RateLimits::forBitrate(8'000'000);
    EXPECT_EQ(limits.averageKbps, 8000);
    EXPECT_EQ(limits.peakKbps, 12000); // 1,500,000 bytes a second
    EXPECT_EQ(limits.bufferKbits, 12000);
}

TEST(ScreenEncoder, KeySpacingIsFiveSecondsOfFramesAndRefusesImpossibleSizes) {
    for (const int fps : {30, 60}) {
        const auto encoder = ScreenEncoder::make({64, 48, fps, 1'000'000});
        ASSERT_TRUE(encoder);
        EXPECT_EQ(encoder->keyInterval(), fps * 5);
    }
    EXPECT_FALSE(ScreenEncoder::make({0, 48, 30, 1'000'000}));
    EXPECT_FALSE(ScreenEncoder::make({64, 48, 30, 0}));
}

Picture grey(PictureSize size, int luma) {
    Picture picture;
    picture.size = size;
    picture.planes = QByteArray(Picture::bytesFor(size), char(128));
    std::fill_n(picture.planes.data(), picture.lumaBytes(), char(luma));
    return picture;
}

TEST(ScreenEncoder, FirstPictureIsAKeyWithItsSetsLaterOnesAreNotUnlessAskedOrFiveSecondsOld) {
    const auto encoder = ScreenEncoder::make({64, 48, 30, 1'000'000});
    ASSERT_TRUE(encoder);
    const auto first = encoder->encode(grey({64, 48}, 30), 1'000'000, true);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->key);
    // A start code, then the sequence parameter set (unit type 7).
    ASSERT_GT(first->data.size(), 5);
    EXPECT_EQ(first->data.left(4), bytes({0, 0, 0, 1}));
    EXPECT_EQ(first->data.at(4) & 0x1f, 7);
    const auto second = encoder->encode(grey({64, 48}, 60), 1'033'000, false);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->key);
    EXPECT_NE(second->data.at(4) & 0x1f, 7);
    const auto asked = encoder->encode(grey({64, 48}, 90), 1'066'000, true);
    ASSERT_TRUE(asked);
    EXPECT_TRUE(asked->key);
    // Few frames but five seconds: a key picture all the same.
    const auto late = encoder->encode(grey({64, 48}, 120), 6'066'000, false);
    ASSERT_TRUE(late);
    EXPECT_TRUE(late->key);
    EXPECT_FALSE(encoder->encode(grey({32, 48}, 120), 6'100'000, false));
}

TEST(ScreenDecoder, DecodesTheEncodersStreamAndDropsGarbage) {
    const auto encoder = ScreenEncoder::make({64, 48, 30, 2'000'000});
    ASSERT_TRUE(encoder);
    H264Decoder decoder;
    ASSERT_TRUE(decoder.isValid());
    EXPECT_FALSE(decoder.decode(bytes({0, 0, 0, 1, 0x65, 0x12, 0x34})));
    EXPECT_FALSE(decoder.decode(QByteArray(500, char(0xff))));
    const auto unit = encoder->encode(grey({64, 48}, 200), 1000, true);
    ASSERT_TRUE(unit);
    const auto picture = decoder.decode(unit->data);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->size(), QSize(64, 48));
    // Luma 200 in video range is a light grey.
    EXPECT_NEAR(qGray(picture->pixel(32, 24)), 214, 8);
}

// Screens of widths FFmpeg's converter writes past the end of a picture of exactly their size for
// (1400, 1050 and 250 wide: up to 32 bytes behind the last row), of one whose last columns it left
// unconverted (1366, a laptop's), and a small one whose picture sits among the heap's other blocks
// rather than in pages of its own. Such pictures had the bytes behind them overwritten on every
// frame: the heap's bookkeeping there broke, and the program died when that block or its
// neighbour was freed; the 1366-wide screen showed a dark strip at its right edge.
TEST(ScreenDecoder, PicturesOfEveryWidthLeaveTheHeapWhole) {
    for (const PictureSize size : {PictureSize{1400, 900}, PictureSize{1050, 674}, PictureSize{250, 162},
                                   PictureSize{1366, 768}, PictureSize{90, 64}}) {
        const auto encoder = ScreenEncoder::make({size.width, size.height, 30, 4'000'000});
        ASSERT_TRUE(encoder) << size.width;
        H264Decoder decoder;
        for (int n = 0; n < 8; ++n) {
            const auto unit = encoder->encode(grey(size, 40 + 20 * n), 1000 + n * 33'000, n == 0);
            ASSERT_TRUE(unit);
            const std::optional<QImage> picture = decoder.decode(unit->data);
            ASSERT_TRUE(picture) << size.width << " frame " << n;
            EXPECT_EQ(picture->size(), QSize(size.width, size.height));
            // Another block of the heap right behind, freed and made again, as the program's others are.
            const std::unique_ptr<char[]> neighbour(new char[64]());
            // The grey reaches the last column.
            EXPECT_NEAR(qGray(picture->pixel(size.width - 1, size.height - 1)), qGray(picture->pixel(0, 0)), 8);
        }
    }
}

// A unit that does not decode after the stream's parameter sets is told, in the decoder's words,
// so that the watcher asks for a key picture; picture data before any parameter sets is nothing
// to tell yet, and the decoder goes on with the next good unit.
TEST(ScreenDecoder, TellsWhyAUnitDoesNotDecodeOnceTheStreamHasBegun) {
    const auto encoder = ScreenEncoder::make({64, 48, 30, 2'000'000});
    ASSERT_TRUE(encoder);
    H264Decoder decoder;
    EXPECT_FALSE(decoder.decode(bytes({0, 0, 0, 1, 0x65, 0x12, 0x34})));
    EXPECT_FALSE(decoder.error());

    const auto key = encoder->encode(grey({64, 48}, 200), 1000, true);
    ASSERT_TRUE(key);
    EXPECT_TRUE(decoder.decode(key->data));
    EXPECT_FALSE(decoder.error());
    const auto next = encoder->encode(grey({64, 48}, 60), 34'000, false);
    ASSERT_TRUE(next);
    QByteArray broken = next->data;
    for (qsizetype i = 6; i < broken.size(); ++i)
        broken[i] = char(0xA5 ^ i);
    QByteArray brokenKey = key->data;
    for (qsizetype i = brokenKey.size() / 2; i < brokenKey.size(); ++i)
        brokenKey[i] = char(0x5A ^ i);
    // A picture slice cut short, damaged pictures, a slice of nothing but zeros.
    for (const QByteArray& unit : {broken, brokenKey, bytes({0, 0, 0, 1, 0x41}) + QByteArray(300, char(0xff)),
                                   bytes({0, 0, 0, 1, 0x65}) + QByteArray(300, char(0))}) {
        EXPECT_FALSE(decoder.decode(unit));
        ASSERT_TRUE(decoder.error());
        EXPECT_TRUE(decoder.error()->startsWith(QLatin1String("decode -"))) << qPrintable(*decoder.error());
    }
    EXPECT_TRUE(decoder.decode(encoder->encode(grey({64, 48}, 200), 67'000, true)->data));
    EXPECT_FALSE(decoder.error());
}

} // namespace
