/*
 * Checks how a file's kind is worked out from its name and, where the name is ambiguous, its size,
 * and then the fixed list of kinds with their labels, tints and icons.
 */
#include "app/presentation/theme/velk_icons.h"
#include "app/presentation/theme/velk_kind.h"

#include <gtest/gtest.h>

using namespace parvolan;

TEST(VelkKindTest, KindsByName) {
    // Extensions match in any case, as photo.JPG shows, and "Makefile" is known by its whole name.
    // A name that is only ".gz" has no extension to go by. For ".ts" 524,288 bytes (512 · 1024) is
    // still code, while 600,000 is not.
    const struct {
        const char* name;
        std::optional<qint64> size;
        VelkKind kind;
    } cases[] = {
        {"photo.JPG", {}, VelkKind::photos},
        {"clip.MOV", {}, VelkKind::videos},
        {"song.opus", {}, VelkKind::audio},
        // Only the last extension counts.
        {"archive.tar.gz", {}, VelkKind::archives},
        {"app.apk", {}, VelkKind::apps},
        {"notes", {}, VelkKind::other},
        // Source is asked before documents: data files count as code, prose stays a document.
        {"data.json", {}, VelkKind::code},
        {"notes.txt", {}, VelkKind::documents},
        {"README.md", {}, VelkKind::documents},
        {"report.PDF", {}, VelkKind::documents},
        {"Makefile", {}, VelkKind::code},
        {"movie.srt", {}, VelkKind::other},
        {"clip.ts", {}, VelkKind::code},
        {"clip.ts", 524'288, VelkKind::code},
        // A large ".ts" is a recording, not source, and no later rule claims it.
        {"clip.ts", 600'000, VelkKind::other},
        {".gz", {}, VelkKind::other},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VelkKind::of(c.name, c.size).name(), c.kind.name())
            << c.name << " " << c.size.value_or(-1);
}

TEST(VelkKindTest, ElevenKindsInIndexOrderWithTheirLooks) {
    const QList<VelkKind>& all = VelkKind::values();
    ASSERT_EQ(all.size(), 11);
    // A kind's index is its position in values(), so a kind inserted in the middle shifts those
    // after it.
    for (int i = 0; i < all.size(); ++i)
        EXPECT_EQ(all[i].index(), i);

    EXPECT_EQ(all.last(), VelkKind::other);
    EXPECT_EQ(VelkKind(VelkKind::other).name(), "other");
    EXPECT_EQ(VelkKind(VelkKind::other).label(), "File");
    // The tint is written as alpha, red, green, blue; the leading FF makes it opaque.
    EXPECT_EQ(VelkKind(VelkKind::folder).tint().rgba(), 0xFFFFDE8Cu);
    EXPECT_EQ(VelkKind(VelkKind::code).iconText(), icons::code);
    EXPECT_EQ(VelkKind(VelkKind::received).iconText(), icons::callReceived);

    // Only the received kind is mirrored in right-to-left layouts; a new kind that mirrors needs
    // this condition widened.
    for (const VelkKind& kind : all)
        EXPECT_EQ(kind.mirrorsInRightToLeft(), kind == VelkKind::received) << qPrintable(kind.name());
}
