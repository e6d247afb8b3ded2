#include "app/presentation/code/code_icons.h"

#include <gtest/gtest.h>

using namespace parvolan;

namespace {

TEST(CodeIconsTest, PicksByNameThenLongestSuffixThenLanguage) {
    const struct {
        const char* path;
        const char* icon; // nullptr: none
    } cases[] = {
        {"webpack.config.js", "webpack"},
        {"src/app.component.ts", "angular-component"},
        {"app.spec.ts", "test-ts"},
        {"types.d.ts", "typescript-def"},
        {"main.ts", "typescript"},
        {"README.md", "readme"},
        {"notes.txt", "document"},
        {"Makefile", "makefile"},
        {"settings.ini", "settings"},
        {"C:\\work\\Main.JAVA", "java"},
        {"run.sh", "console"},
        {"Dockerfile.prod", "docker"},
        {".env.local", "tune"},
        {"biome.jsonc", "biome"},
        {".biome.json", "biome"},
        {"docker-compose.override.yml", "docker"},
        {"photo.png", nullptr},
        {"package.json.bak", nullptr},
    };
    for (const auto& c : cases) {
        const std::optional<QString> icon = CodeIcons::name(QString::fromLatin1(c.path));
        if (c.icon)
            EXPECT_EQ(icon, QString::fromLatin1(c.icon)) << c.path;
        else
            EXPECT_EQ(icon, std::nullopt) << c.path;
    }
}

TEST(CodeIconsTest, LightVariantsAndTableSizes) {
    EXPECT_EQ(CodeIcons::asset(QStringLiteral("next.config.js"), true), QStringLiteral("qrc:/parvolan/code_icons/next_light.svg"));
    EXPECT_EQ(CodeIcons::asset(QStringLiteral("next.config.js"), false), QStringLiteral("qrc:/parvolan/code_icons/next.svg"));
    EXPECT_EQ(CodeIcons::asset(QStringLiteral("main.go"), true), QStringLiteral("qrc:/parvolan/code_icons/go.svg"));
    EXPECT_EQ(CodeIcons::asset(QStringLiteral("a.png"), true), std::nullopt);
    // The compiled-in tables expand to every row they should hold.
    EXPECT_EQ(CodeIcons::nameRows(), 1374);
    EXPECT_EQ(CodeIcons::suffixRows(), 290);
    EXPECT_EQ(CodeIcons::expand(QStringLiteral("{a,b}.{x,y}")), (QStringList{"a.x", "a.y", "b.x", "b.y"}));
}

} // namespace
