#include "tests/support/deep_input.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <gtest/gtest.h>

namespace parvolan {
namespace {

// Every JSON text from outside (web routes, peers, beacons, receivers) is read by Qt's parser,
// and the program's own walks over the values it gives never recurse past what that parser
// accepts. This holds the parser to refusing hostile nesting as an error instead of building a
// tree as deep as the text (which its own destructor would then walk), and to still reading
// nesting of the depths real documents have.
TEST(JsonNestingTest, ParserRefusesHostileNestingAndReadsRealOnes) {
    struct Case {
        const char* name;
        QByteArray text;
        bool read;
    };
    const Case cases[] = {
        {"arrays, 64 levels", test::nestedText("[", "]", 64, "1"), true},
        {"objects, 64 levels", test::nestedText("{\"a\":", "}", 64, "1"), true},
        {"arrays, hostile depth", test::nestedText("[", "]", test::kHostileDepth, "1"), false},
        {"objects, hostile depth", test::nestedText("{\"a\":", "}", test::kHostileDepth, "1"), false},
        {"mixed, hostile depth", test::nestedText("{\"a\":[", "]}", test::kHostileDepth / 2, "1"), false},
        {"hostile depth left open", test::nestedText("[", "", test::kHostileDepth), false},
    };
    for (const Case& c : cases) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(c.text, &error);
        EXPECT_EQ(error.error == QJsonParseError::NoError, c.read) << c.name << ": " << error.errorString().toStdString();
        if (!c.read) {
            EXPECT_TRUE(document.isNull()) << c.name;
        }
    }
}

} // namespace
} // namespace parvolan
