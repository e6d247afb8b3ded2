/*
 * Feeds receiver messages as text to the media status reader, together with the status already
 * shown, and compares the reading in whole milliseconds. Each case starts from the same shown
 * status, so a field that comes back unchanged means the message had nothing usable for it.
 */
#include "app/services/cast/chromecast_messages.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace parvolan {
namespace {

// Text that does not parse gives an empty object, not an error, so a typo in a case shows up as a
// missing reading.
QJsonObject json(const char* text) {
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// A receiver's numbers are whatever it sends: the place and the length shown stay ones a
// window can draw, and a time no media has leaves what was shown.
TEST(ChromecastMessagesTest, MediaStatusReadsTimesTheWindowCanShow) {
    // These values differ from zero so that "kept" and "reset" can be told apart.
    CastStatus shown;
    shown.position = Millis(5'000);
    shown.length = Millis(60'000);
    struct Case {
        const char* name;
        const char* text;
        // Messages carry seconds and the expectation is in milliseconds: 12.25 becomes 12,250. A
        // place of -4 is raised to 0, while 1e308 is dropped and 5,000 stays. A length of 0.0001 s
        // is 0.1 ms, which rounds to nothing, so 60,000 stays.
        qint64 position;
        std::optional<qint64> length;
        bool playing;
        // Of the two idle cases, FINISHED ends the media and INTERRUPTED does not, because there
        // another load takes over.
        bool ends;
    };
    const Case cases[] = {
        {"playing", R"({"type":"MEDIA_STATUS","status":[{"playerState":"PLAYING","currentTime":12.25,"media":{"duration":634.5}}]})",
         12'250, 634'500, true, false},
        {"a place before the start", R"({"type":"MEDIA_STATUS","status":[{"playerState":"PAUSED","currentTime":-4}]})", 0,
         60'000, false, false},
        {"times past any media", R"({"type":"MEDIA_STATUS","status":[{"currentTime":1e308,"media":{"duration":1e308}}]})",
         5'000, 60'000, false, false},
        {"a length that rounds to nothing", R"({"type":"MEDIA_STATUS","status":[{"media":{"duration":0.0001}}]})", 5'000,
         60'000, false, false},
        {"times that are not numbers", R"({"type":"MEDIA_STATUS","status":[{"currentTime":"7","media":{"duration":null}}]})",
         5'000, 60'000, false, false},
        {"finished", R"({"type":"MEDIA_STATUS","status":[{"playerState":"IDLE","idleReason":"FINISHED"}]})", 5'000, 60'000,
         false, true},
        {"interrupted by the next load", R"({"type":"MEDIA_STATUS","status":[{"playerState":"IDLE","idleReason":"INTERRUPTED"}]})",
         5'000, 60'000, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<chromecast::MediaReading> reading = chromecast::readMediaStatus(json(c.text), shown);
        ASSERT_TRUE(reading);
        EXPECT_EQ(reading->status.position.count(), c.position);
        EXPECT_EQ(reading->status.length ? std::optional<qint64>(reading->status.length->count()) : std::nullopt, c.length);
        EXPECT_EQ(reading->status.playing, c.playing);
        EXPECT_EQ(reading->ends, c.ends);
    }
    // Without an entry, or with another message type, there is no reading at all, which differs
    // from a reading that changes nothing.
    EXPECT_FALSE(chromecast::readMediaStatus(json(R"({"type":"MEDIA_STATUS","status":[]})"), shown));
    EXPECT_FALSE(chromecast::readMediaStatus(json(R"({"type":"RECEIVER_STATUS","status":[{}]})"), shown));
}

} // namespace
} // namespace parvolan
