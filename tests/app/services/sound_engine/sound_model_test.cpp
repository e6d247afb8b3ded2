// The engine's values: the capability words in their order, a device's tune report read
// defensively, and the words the pages and the owner see.

#include "app/services/sound_engine/sound_model.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace parvolan;

// The rows show which words depend on a flag. "hush" stands in each list, "away" comes last and
// appears just when soundHere is false, and a missing microphone or system capture drops its word
// without moving the others.
TEST(SoundModel, CapabilityWordsFollowTheHardwareInOrder) {
    struct Case {
        bool mic, system, speaker, soundHere;
        QStringList words;
    };
    const QList<Case> cases{
        // Nothing known yet: a speaker is assumed.
        {false, false, true, true, {"speaker", "hush"}},
        {false, false, true, false, {"speaker", "hush", "away"}},
        {true, true, true, true, {"mic", "sound", "speaker", "hush"}},
        {true, false, false, false, {"mic", "hush", "away"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(capabilityWords(c.mic, c.system, c.speaker, c.soundHere), c.words) << c.words.join(',').toStdString();
}

TEST(SoundModel, ATuneReportTakesOnlyWhatHasTheRightType) {
    struct Case {
        const char* json;
        AudioTune tune;
    };
    // AudioTune's values are sound, mic, speaker and pick. Numbers are held between 0 and 2, so
    // 3.5 becomes 2.0 and -1 becomes 0.0. A value of the wrong type leaves the default: "x" and
    // null give 1.0, and the numbers 0 and 1 are not read as booleans.
    const QList<Case> cases{
        {R"({"sound":"x"})", {1.0, 1.0, true, false}},
        {R"({"sound":0.5,"mic":3.5,"speaker":false,"pick":true})", {0.5, 2.0, false, true}},
        {R"({"sound":-1,"mic":null,"speaker":0,"pick":1})", {0.0, 1.0, true, false}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AudioTune::fromReport(QJsonDocument::fromJson(c.json).object()), c.tune) << c.json;
}

TEST(SoundModel, LendsAndQuestionsSayWhoAndWhat) {
    // The parentheses around each value are needed: the preprocessor would otherwise split the
    // macro's arguments at the commas inside the braces.
    EXPECT_EQ((AudioLend{"d", "Phone", "mic", {}}.text()), QStringLiteral("Phone is using your microphone"));
    EXPECT_EQ((AudioLend{"d", "Phone", "sound", {}}.text()), QStringLiteral("Phone is hearing your sound"));
    EXPECT_EQ((AudioLend{"d", "Phone", "speaker", {}}.text()), QStringLiteral("Phone is playing on your speaker"));
    EXPECT_EQ((AudioAsk{"d", "Phone", "mic"}.call()), QStringLiteral("Phone wants to use this computer's microphone"));
    EXPECT_EQ((AudioAsk{"d", "Phone", "sound"}.call()), QStringLiteral("Phone wants to hear this computer's sound"));
    EXPECT_EQ((AudioAsk{"d", "Phone", "speaker"}.call()), QStringLiteral("Phone wants to play on this computer's speaker"));
}
