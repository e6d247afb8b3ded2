/*
 * Tables of header strings drive two parsers without a server or socket: parseRange judges a
 * requested range against a resource size, and parseContentRange reads the range an answer says it
 * holds. Each row of the first table is parsed twice, by default and with InvertedRange::whole, so
 * one table pins both readings.
 */
#include "app/core/http/http_range.h"

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::http;

namespace {

TEST(HttpRangeTest, ParsesWhatIsServedAndRefusesWhatCannotBe) {
    using Kind = RangeRequest::Kind;
    // `range` is compared only where the expected kind is Partial; the {} in other rows is a
    // filler.
    struct Case {
        const char* header;
        Kind kind;
        ByteRange range;
        Kind invertedWhole; // the kind with InvertedRange::whole
    };
    // Rows assume 1000 bytes, so the last position is 999: "-100" means 1000 - 100 = 900 to 999,
    // while "-5000" and "990-2000" are clamped. A well-formed range with no byte to serve is
    // Unsatisfiable; several ranges, another unit, bad syntax or a number beyond 64 bits give
    // Whole, as if no header came.
    const std::vector<Case> cases = {
        {"", Kind::Whole, {}, Kind::Whole},
        {"bytes=0-99", Kind::Partial, {0, 99}, Kind::Partial},
        {" bytes = 10 - 19 ", Kind::Partial, {10, 19}, Kind::Partial},
        {"bytes=900-", Kind::Partial, {900, 999}, Kind::Partial},
        {"bytes=-100", Kind::Partial, {900, 999}, Kind::Partial},
        {"bytes=-5000", Kind::Partial, {0, 999}, Kind::Partial},
        {"bytes=990-2000", Kind::Partial, {990, 999}, Kind::Partial},
        {"bytes=1000-", Kind::Unsatisfiable, {}, Kind::Unsatisfiable},
        {"bytes=1000-1001", Kind::Unsatisfiable, {}, Kind::Unsatisfiable},
        {"bytes=5-4", Kind::Unsatisfiable, {}, Kind::Whole},
        {"bytes=2000-4", Kind::Unsatisfiable, {}, Kind::Whole},
        {"bytes=-0", Kind::Unsatisfiable, {}, Kind::Unsatisfiable},
        {"bytes=0-1,5-6", Kind::Whole, {}, Kind::Whole},
        {"items=0-1", Kind::Whole, {}, Kind::Whole},
        {"bytesx=0-1", Kind::Whole, {}, Kind::Whole},
        {"bytes=a-b", Kind::Whole, {}, Kind::Whole},
        {"bytes=1-2-3", Kind::Whole, {}, Kind::Whole},
        {"bytes=+1-2", Kind::Whole, {}, Kind::Whole},
        {"bytes=-", Kind::Whole, {}, Kind::Whole},
        {"bytes=99999999999999999999-", Kind::Whole, {}, Kind::Whole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        const RangeRequest parsed = parseRange(c.header, 1000);
        EXPECT_EQ(parsed.kind, c.kind);
        if (c.kind == Kind::Partial) {
            EXPECT_EQ(parsed.range, c.range);
        }
        // Only the rows whose end lies before their start change here, even "2000-4", which also
        // starts past the end.
        const RangeRequest peers = parseRange(c.header, 1000, InvertedRange::whole);
        EXPECT_EQ(peers.kind, c.invertedWhole);
        if (c.invertedWhole == Kind::Partial) {
            EXPECT_EQ(peers.range, c.range);
        }
    }
    // With zero bytes, even forms that fit any non-empty resource have nothing to serve.
    EXPECT_EQ(parseRange("bytes=0-", 0).kind, Kind::Unsatisfiable);
    EXPECT_EQ(parseRange("bytes=-1", 0).kind, Kind::Unsatisfiable);
}

TEST(HttpRangeTest, ReadsTheRangeAnAnswerHolds) {
    // An unknown total ("*") yields no range, just as an absent header does.
    const std::vector<std::pair<std::optional<QByteArray>, std::optional<ContentRange>>> cases = {
        {"bytes 0-99/1000", ContentRange{0, 99, 1000}},
        {" bytes  5-5/6 ", ContentRange{5, 5, 6}},
        {"bytes 10-2/3", ContentRange{10, 2, 3}}, // read as written; whether it fits is the caller's
        {"bytes */1000", std::nullopt},
        {"bytes 0-99/*", std::nullopt},
        {"items 0-99/1000", std::nullopt},
        {"bytes=0-99/1000", std::nullopt},
        {"bytes 0-99", std::nullopt},
        {"bytes -1-99/1000", std::nullopt},
        {"bytes 0-99999999999999999999/1", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    // The last row has no header, so the message must not dereference it.
    for (const auto& [header, range] : cases)
        EXPECT_EQ(parseContentRange(header), range) << (header ? header->constData() : "(none)");
}

} // namespace
