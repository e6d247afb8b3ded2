/*
 * Pins down the value types of casting: what makes two targets equal, how mode names and status
 * objects survive a round trip, and how a position is carried forward between reports. The common
 * rule is that bad or absent input falls back to something usable instead of failing.
 */
#include "app/services/cast/cast_target.h"

#include <QJsonDocument>
#include <QSet>

#include <gtest/gtest.h>

namespace parvolan {
namespace {

TEST(CastTargetTest, IdentityIsIdAndKindOnly) {
    const CastTarget tv{.id = QStringLiteral("uuid:1"), .name = QStringLiteral("Living room"), .kind = CastKind::dlna};
    CastTarget renamed = tv;
    renamed.name = QStringLiteral("Kitchen");
    renamed.port = 49152;
    CastTarget otherKind = tv;
    otherKind.kind = CastKind::chromecast;

    EXPECT_EQ(tv, renamed);
    EXPECT_NE(tv, otherKind);
    // The renamed target must hash like the first as well as equal it, or the set would hold
    // three.
    const QSet<CastTarget> set{tv, renamed, otherKind};
    EXPECT_EQ(set.size(), 2);
    EXPECT_EQ(tv.toString(), QStringLiteral("CastTarget(Living room, dlna)"));
}

TEST(CastTargetTest, ModeNamesRoundTripAndUnknownPlaysWhole) {
    for (const CastMode mode : {CastMode::both, CastMode::soundThere, CastMode::pictureThere})
        EXPECT_EQ(castModeFromName(castModeName(mode)), mode);
    // A near miss is not matched to soundThere; an unknown or null name plays everything on the
    // receiver.
    EXPECT_EQ(castModeFromName(QStringLiteral("sound")), CastMode::both);
    EXPECT_EQ(castModeFromName(QString()), CastMode::both);
}

// Fields left out of the change keep their value, so an absent length can not clear a known one;
// it can be replaced, as the last line does.
TEST(CastStatusTest, CopyWithNeverClearsLengthOrError) {
    CastStatus status;
    status.length = Millis(90'000);
    status.error = QStringLiteral("TV stopped answering");
    const CastStatus next = status.copyWith({.position = Millis(5'000), .playing = true});
    EXPECT_EQ(next.length, Millis(90'000));
    EXPECT_EQ(next.error, QStringLiteral("TV stopped answering"));
    EXPECT_EQ(next.position, Millis(5'000));
    EXPECT_TRUE(next.playing);
    EXPECT_TRUE(next.buffering) << "untouched fields keep their values";
    EXPECT_EQ(status.copyWith({.length = Millis(1)}).length, Millis(1));
}

TEST(CastStatusTest, StateObjectRoundTripsAndToleratesHostileFields) {
    CastStatus status;
    status.position = Millis(61'500);
    status.playing = true;
    status.buffering = false;
    status.volume = 0.25;
    EXPECT_EQ(CastStatus::fromJson(status.toJson()), status);
    EXPECT_TRUE(status.toJson().value(QStringLiteral("length")).isNull());
    EXPECT_TRUE(status.toJson().value(QStringLiteral("error")).isNull());

    // Numbers out of range are clamped, so -5 becomes 0 and volume 7 becomes 1.0, while values of
    // the wrong type count as absent or false.
    const QJsonObject hostile = QJsonDocument::fromJson(
        R"({"position": -5, "length": "long", "playing": "yes", "volume": 7, "error": 3})").object();
    const CastStatus read = CastStatus::fromJson(hostile);
    EXPECT_EQ(read.position, Millis(0));
    EXPECT_FALSE(read.length);
    EXPECT_FALSE(read.playing);
    EXPECT_EQ(read.volume, 1.0);
    EXPECT_FALSE(read.error);
}

// The place is the reported one plus the time since the report: 10,000 + 1,500 gives 11,500, and
// 1,500 later 13,000 is cut to the length of 12,000.
TEST(ReportedPositionTest, ExtrapolatesOnlyWhilePlayingAndNeverPastTheLength) {
    qint64 now = 1'000'000;
    ReportedPosition reported([&now] { return now; });
    reported.markReported();
    CastStatus status;
    status.position = Millis(10'000);
    status.length = Millis(12'000);
    status.playing = true;
    status.buffering = false;
    now += 1'500;
    EXPECT_EQ(reported.positionOf(status), Millis(11'500));
    now += 1'500;
    EXPECT_EQ(reported.positionOf(status), Millis(12'000));

    status.length.reset();
    EXPECT_EQ(reported.positionOf(status), Millis(13'000));
    status.buffering = true;
    EXPECT_EQ(reported.positionOf(status), Millis(10'000));
    status.buffering = false;
    status.playing = false;
    EXPECT_EQ(reported.positionOf(status), Millis(10'000));
    // Elapsed time is now negative, and the reported place is shown instead of an earlier one.
    now -= 60'000; // the wall clock stepped back
    status.playing = true;
    EXPECT_EQ(reported.positionOf(status), Millis(10'000));
}

} // namespace
} // namespace parvolan
