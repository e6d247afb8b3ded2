// The uses card's summary line and what switching one use makes of the set.

#include "app/presentation/devices/velk_uses_card.h"

#include <gtest/gtest.h>

namespace parvolan {
namespace {

TEST(VelkUsesRulesTest, SummaryTellsFileAccessUsesAndRemembering) {
    struct Case {
        QStringList uses;
        QString permission;
        std::optional<bool> remember;
        const char* line;
    };
    const Case cases[] = {
        {{}, {}, std::nullopt, "Nothing yet"},
        {{}, {}, false, "Nothing yet"},
        {{"sound"}, "edit", true, "Edit files and sound and mic  \u00b7  Remembered"},
        {{"camera", "files"}, "read", std::nullopt, "See files, camera and send files"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VelkUsesRules::summaryLine(c.uses, c.permission, c.remember), QString::fromUtf8(c.line))
            << c.uses.join(',').toStdString() << " " << c.permission.toStdString();
}

TEST(VelkUsesRulesTest, SwitchingOneUseKeepsTheOthers) {
    const QStringList on = VelkUsesRules::switched({"sound"}, "camera", true);
    EXPECT_EQ(QSet<QString>(on.begin(), on.end()), (QSet<QString>{"sound", "camera"}));
    EXPECT_EQ(VelkUsesRules::switched({"sound", "camera"}, "sound", false), QStringList{"camera"});
    // Switching on what is already on does not count it twice.
    EXPECT_EQ(VelkUsesRules::switched({"files"}, "files", true), QStringList{"files"});
}

} // namespace
} // namespace parvolan
