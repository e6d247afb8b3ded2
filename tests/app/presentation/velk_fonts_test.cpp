// The shipped faces load, and every character the interface's QML draws, whether written as an
// escape or as itself, has a glyph in them: a missing one shows as an empty box on a system that
// has only its own fonts.
#include "app/presentation/theme/velk_fonts.h"
#include "app/presentation/theme/velk_type.h"

#include <QDirIterator>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QRawFont>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <memory>

using namespace parvolan;

namespace {

QRawFont shipped(const QString& file) {
    QFile data(QStringLiteral(":/parvolan/fonts/") + file);
    if (!data.open(QIODevice::ReadOnly))
        return {};
    return QRawFont(data.readAll(), 16);
}

// What a QML file draws: its escapes and its literal non-ASCII characters, outside comments.
QList<char32_t> charactersOf(QString source) {
    source.remove(QRegularExpression(QStringLiteral("(^|\\s)//[^\\n]*")));
    QList<char32_t> found;
    static const QRegularExpression escape(QStringLiteral("\\\\u([0-9A-Fa-f]{4})(?:\\\\u([0-9A-Fa-f]{4}))?"));
    for (const QRegularExpressionMatch& match : escape.globalMatch(source)) {
        const char16_t high = match.captured(1).toUShort(nullptr, 16);
        const char16_t low = match.captured(2).isEmpty() ? 0 : match.captured(2).toUShort(nullptr, 16);
        if (QChar::isHighSurrogate(high) && QChar::isLowSurrogate(low))
            found << QChar::surrogateToUcs4(high, low);
        else
            found << high << (low ? QList<char32_t>{low} : QList<char32_t>{});
    }
    for (const char32_t point : source.toUcs4())
        if (point > 0x7F)
            found << point;
    return found;
}

} // namespace

TEST(VelkFontsTest, TheShippedFacesLoadUnderTheirFamilyNames) {
    EXPECT_TRUE(VelkFonts::load().isEmpty()) << VelkFonts::load().join(u' ').toStdString();
    const QStringList families = QFontDatabase::families();
    for (const char* family :
         {"Geist", "Geist Mono", "Material Symbols Rounded", "Material Symbols Rounded Filled"})
        EXPECT_TRUE(families.contains(QString::fromLatin1(family))) << family;
    // The text styles ask for four weights; each must be a face of its own, not a faked bold.
    const QStringList styles = QFontDatabase::styles(QStringLiteral("Geist"));
    for (const char* style : {"Regular", "Medium", "SemiBold", "Bold"})
        EXPECT_TRUE(styles.contains(QString::fromLatin1(style)))
            << style << " of " << styles.join(u',').toStdString();
    EXPECT_EQ(QGuiApplication::font().family(), QStringLiteral("Geist"));
}

// Counters are drawn in the tabular copy: its figures are all of one width in every weight, and
// all else is Geist's, so the copy shows nowhere but in the width of its figures.
TEST(VelkFontsTest, TheTabularCopyHasFiguresOfOneWidthAndGeistsLetters) {
    ASSERT_TRUE(VelkFonts::load().isEmpty());
    const QStringList styles = QFontDatabase::styles(VelkType::tabularFamily);
    for (const char* weight : {"Regular", "Medium", "SemiBold", "Bold"}) {
        EXPECT_TRUE(styles.contains(QString::fromLatin1(weight))) << weight;
        const QRawFont tabular = shipped(QStringLiteral("GeistTabular-%1.ttf").arg(QLatin1String(weight)));
        const QRawFont plain = shipped(QStringLiteral("Geist-%1.ttf").arg(QLatin1String(weight)));
        ASSERT_TRUE(tabular.isValid() && plain.isValid()) << weight;
        const auto advance = [](const QRawFont& font, const QString& text) {
            const QList<quint32> glyphs = font.glyphIndexesForString(text);
            return font.advancesForGlyphIndexes(glyphs).value(0).x();
        };
        QSet<qreal> figures;
        for (char digit = '0'; digit <= '9'; ++digit)
            figures.insert(advance(tabular, QString(QLatin1Char(digit))));
        EXPECT_EQ(figures.size(), 1) << weight;
        // Geist's own figures differ: a copy that kept them would pass the line above only by luck.
        EXPECT_NE(advance(plain, QStringLiteral("1")), advance(plain, QStringLiteral("0"))) << weight;
        for (const QString& text : {QStringLiteral("a"), QStringLiteral("M"), QStringLiteral(" "), QStringLiteral(":")})
            EXPECT_EQ(advance(tabular, text), advance(plain, text)) << weight << " " << text.toStdString();
    }
    // A text style with tabular figures asks for the copy first and Geist after it.
    const QFont meta = VelkType::meta(Qt::white).font();
    ASSERT_GE(meta.families().size(), 2);
    EXPECT_EQ(meta.families().at(0), VelkType::tabularFamily);
    EXPECT_EQ(meta.families().at(1), VelkType::family);
}

// In QML a text takes the copy where its style or the text itself asks for tabular figures.
TEST(VelkFontsTest, AKitTextAskingForTabularFiguresIsDrawnInTheCopy) {
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(R"(
import QtQuick
import Parvolan.Kit
Item {
    property string plain: plainText.font.family
    property string meta: metaText.font.family
    property string counter: counterText.font.family
    VelkText { id: plainText; text: "12 files" }
    VelkText { id: metaText; role: "meta"; text: "12 MB" }
    VelkText { id: counterText; text: "48 ms"; tabular: true }
}
)",
                      QUrl(QStringLiteral("qrc:/velk_fonts_test.qml")));
    std::unique_ptr<QObject> scene(component.create());
    ASSERT_TRUE(scene) << component.errorString().toStdString();
    EXPECT_EQ(scene->property("plain").toString(), VelkType::family);
    EXPECT_EQ(scene->property("meta").toString(), VelkType::tabularFamily);
    EXPECT_EQ(scene->property("counter").toString(), VelkType::tabularFamily);
}

TEST(VelkFontsTest, EveryCharacterTheInterfaceDrawsHasAGlyph) {
    const QRawFont text = shipped(QStringLiteral("Geist-Regular.ttf"));
    const QRawFont icons = shipped(QStringLiteral("MaterialSymbolsRounded.ttf"));
    const QRawFont filled = shipped(QStringLiteral("MaterialSymbolsRoundedFilled.ttf"));
    ASSERT_TRUE(text.isValid() && icons.isValid() && filled.isValid());

    int files = 0;
    int iconCount = 0;
    QStringList missing;
    QDirIterator walk(QStringLiteral(":/"), {QStringLiteral("*.qml")}, QDir::Files,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString path = walk.next();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        ++files;
        const bool iconTable = path.endsWith(QStringLiteral("/VelkIcons.qml"));
        for (const char32_t point : charactersOf(QString::fromUtf8(file.readAll()))) {
            // An icon must be drawable in both of its forms; words need the text face.
            const bool asIcon = icons.supportsCharacter(point) && filled.supportsCharacter(point);
            const bool ok = iconTable ? asIcon : asIcon || text.supportsCharacter(point);
            iconCount += iconTable && ok;
            if (!ok)
                missing << QStringLiteral("%1: U+%2").arg(path, QString::number(uint(point), 16).toUpper());
        }
    }
    EXPECT_GT(files, 50);
    EXPECT_GT(iconCount, 50);
    EXPECT_TRUE(missing.isEmpty()) << missing.join(u'\n').toStdString();
}
