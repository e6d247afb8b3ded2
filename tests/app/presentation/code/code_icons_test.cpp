/*
 * Checks how a file path leads to an icon name and then to a resource URL, and that the table and
 * the pictures agree. The first test takes paths on which several rules could answer, the second
 * pins the light variants, the row counts and the brace expansion, and the last reads the table
 * from the resources and opens the picture of every name in it. A new icon therefore needs its svg
 * in the resources, and new rows change the counts expected here.
 */
#include "app/presentation/code/code_icons.h"

#include <QFile>
#include <QSet>
#include <QUrl>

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
        // No icon means no value at all; passing nullptr through fromLatin1 would expect an empty
        // name instead.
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
    // The leftmost group varies slowest, so two groups of two give four names in this order.
    EXPECT_EQ(CodeIcons::expand(QStringLiteral("{a,b}.{x,y}")), (QStringList{"a.x", "a.y", "b.x", "b.y"}));
}

// Every icon the table can answer, in both looks, is a picture in the program's resources:
// a name the table gains without its file draws an empty box on the code page.
TEST(CodeIconsTest, EveryIconTheTableNamesIsInTheResources) {
    QFile table(QStringLiteral(":/parvolan/code/code_icons.txt"));
    ASSERT_TRUE(table.open(QIODevice::ReadOnly));
    QSet<QString> names;
    QSet<QString> light;
    bool lightSection = false;
    for (const QByteArray& raw : table.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            // Any other header ends the light section, and the lines after it are read as icon
            // rows again.
            lightSection = line == QLatin1String("[light]");
            continue;
        }
        if (lightSection) {
            for (const QString& icon : line.split(QLatin1Char(' '), Qt::SkipEmptyParts))
                light.insert(icon);
        } else if (const qsizetype colon = line.indexOf(QLatin1String(": ")); colon > 0) {
            // The icon's name is what stands before the first ": "; a line without one is passed
            // over.
            names.insert(line.left(colon));
        }
    }
    // Without this, a table read as empty would leave nothing to check and the test would pass.
    ASSERT_GT(names.size(), 300);
    QStringList files;
    for (const QString& name : names) {
        files << name;
        if (light.contains(name))
            files << name + QStringLiteral("_light");
    }
    for (const QString& file : files) {
        QFile svg(QStringLiteral(":/parvolan/code_icons/%1.svg").arg(file));
        ASSERT_TRUE(svg.open(QIODevice::ReadOnly)) << file.toStdString();
        EXPECT_TRUE(svg.readAll().contains("<svg")) << file.toStdString();
    }
    // What the page asks for is one of those files.
    for (const char* path : {"main.cpp", "app.py", "index.html", "style.css", "data.json", "next.config.js"}) {
        for (const bool lightLook : {false, true}) {
            // The answer is a qrc URL, and QFile names the same resource by a colon and the URL's
            // path.
            const std::optional<QString> asset = CodeIcons::asset(QString::fromLatin1(path), lightLook);
            ASSERT_TRUE(asset) << path;
            EXPECT_TRUE(QFile::exists(QStringLiteral(":") + QUrl(*asset).path())) << asset->toStdString();
        }
    }
}

} // namespace
