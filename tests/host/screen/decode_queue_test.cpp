// Received units wait for the decoder in a bounded queue: a sender faster than the decoder makes
// the queue drop what waits and say so, never grow.
#include "host/screen/decode_queue.h"
#include "host/screen/screen_encoder.h"
#include "tests/support/test_env.h"

#include <QSemaphore>

#include <gtest/gtest.h>

#include <atomic>

using namespace parvolan::screen;
using parvolan::test::runUntil;

namespace {

TEST(DecodeQueue, DecodesTheEncodersPicturesOffTheCallersThread) {
    QList<QImage> pictures;
    DecodeQueue queue({[&](const QImage& image) { pictures << image; }, {}});
    const auto encoder = ScreenEncoder::make({320, 240, 30, 2'000'000});
    ASSERT_TRUE(encoder);
    Picture grey;
    grey.size = {320, 240};
    grey.planes = QByteArray(Picture::bytesFor(grey.size), char(100));
    for (int i = 0; i < 3; ++i)
        queue.push(encoder->encode(grey, 1000 + i * 33'000, i == 0)->data);
    ASSERT_TRUE(runUntil([&] { return pictures.size() == 3; }));
    EXPECT_EQ(pictures.first().size(), QSize(320, 240));
}

TEST(DecodeQueue, AFullQueueDropsWhatWaitsAndTellsSo) {
    QSemaphore release;
    std::atomic<int> decoding = 0;
    QStringList decoded;
    int dropped = 0;
    DecodeQueue queue({[&](const QImage& image) { decoded << image.text(QStringLiteral("unit")); }, [&] { ++dropped; }}, 2,
                      [&](const QByteArray& unit) -> std::optional<QImage> {
                          ++decoding;
                          release.acquire();
                          QImage image(1, 1, QImage::Format_RGB32);
                          image.setText(QStringLiteral("unit"), QString::fromLatin1(unit));
                          return image;
                      });
    queue.push("a");
    ASSERT_TRUE(runUntil([&] { return decoding == 1; }));
    // "a" is being decoded; two may wait, the third finds the queue full.
    queue.push("b");
    queue.push("c");
    EXPECT_EQ(dropped, 0);
    queue.push("d");
    EXPECT_EQ(dropped, 1);
    queue.push("e");
    release.release(2);
    ASSERT_TRUE(runUntil([&] { return decoded.size() == 2; }));
    EXPECT_EQ(decoded, (QStringList{"a", "e"}));
}

} // namespace
