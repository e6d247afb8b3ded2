// A linked device's phone tiles: which of Notifications, Messages and Calls it offers and what
// each says, from what its link said, its notice count and its current call.

#include "app/services/phone_live/phone_live_feature.h"

#include <QJsonObject>

#include <gtest/gtest.h>

using namespace parvolan;

namespace {

// Without a phone the key is missing altogether, as opposed to null or an empty object.
QJsonObject helloOf(bool can, bool allowed, bool sends, std::optional<QJsonObject> phone = std::nullopt) {
    QJsonObject hello{{"can", can}, {"allowed", allowed}, {"sends", sends}};
    if (phone)
        hello.insert("phone", *phone);
    return hello;
}

// Puts each tile on one line, with " (on)" for a lit one, so a failed case shows readable text.
// Ability, tone and the other flags are not included.
QStringList said(const QList<LiveAbility>& tiles) {
    QStringList words;
    for (const LiveAbility& tile : tiles)
        words.append(tile.label + ": " + tile.detail + (tile.on ? " (on)" : ""));
    return words;
}

} // namespace

TEST(PhoneLiveFeature, TilesFollowWhatTheLinkSaid) {
    const QJsonObject texting{{"canText", true}, {"enabled", true}};
    // Able to text but switched off: the tiles stay and ask for it to be turned on, whereas a
    // phone without `canText` loses its Messages tile.
    const QJsonObject off{{"canText", true}, {"enabled", false}};
    using Said = PhoneLiveFeature::Said;
    const struct {
        const char* what;
        // Filled in the order hello, notice count, call state, caller, and whether the phone's
        // pages can be reached.
        Said said;
        // Names the device in the notice tile's advice, as in "Off on the computer".
        const char* word;
        QStringList tiles;
    } cases[] = {
        {"cannot send notices", {helloOf(false, true, true), 3, {}, {}, false}, "phone", {}},
        {"not allowed", {helloOf(true, false, true), 0, {}, {}, false}, "phone", {"Notifications: Allow it on the phone"}},
        {"switched off", {helloOf(true, true, false), 0, {}, {}, false}, "computer", {"Notifications: Off on the computer"}},
        {"none", {helloOf(true, true, true), 0, {}, {}, false}, "phone", {"Notifications: All caught up"}},
        {"one", {helloOf(true, true, true), 1, {}, {}, false}, "phone", {"Notifications: 1 new"}},
        {"several", {helloOf(true, true, true), 7, {}, {}, false}, "phone", {"Notifications: 7 new"}},
        // A phone whose pages cannot be reached is no full phone.
        {"unreachable phone", {helloOf(false, false, false, texting), 0, {}, {}, false}, "phone", {}},
        {"full phone", {helloOf(false, false, false, texting), 0, {}, {}, true}, "phone",
         {"Messages: Read and send its texts", "Calls: Its SIM or WhatsApp"}},
        {"phone link off there", {helloOf(false, false, false, off), 0, {}, {}, true}, "phone",
         {"Messages: Turn it on on the phone", "Calls: Turn it on on the phone"}},
        {"no texts", {helloOf(false, false, false, QJsonObject{{"enabled", true}}), 0, {}, {}, true}, "phone",
         {"Calls: Its SIM or WhatsApp"}},
        {"ringing", {helloOf(false, false, false, texting), 0, QStringLiteral("ringing"), QStringLiteral("Ana"), true}, "phone",
         {"Messages: Read and send its texts", "Calls: Ana is calling (on)"}},
        {"talking", {helloOf(true, true, true, texting), 2, QStringLiteral("talking"), QStringLiteral("+4470"), true}, "phone",
         {"Notifications: 2 new", "Messages: Read and send its texts", "Calls: On a call with +4470 (on)"}},
    };
    // `tilesOf` works from its arguments alone, so no link or feature object is needed. Whole
    // lists are compared, so a missing, extra or misplaced tile fails the case.
    for (const auto& c : cases)
        EXPECT_EQ(said(PhoneLiveFeature::tilesOf(c.said, QString::fromLatin1(c.word))), c.tiles) << c.what;

    // Checks what the text lines leave out: which ability each tile stands for, and its tone. The
    // order is notices, messages, calls.
    const QList<LiveAbility> all = PhoneLiveFeature::tilesOf({helloOf(true, true, true, texting), 0, {}, {}, true},
                                                             QStringLiteral("phone"));
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all[0].ability, DeviceAbility::Notices);
    EXPECT_EQ(all[1].ability, DeviceAbility::Messages);
    EXPECT_EQ(all[2].ability, DeviceAbility::Calls);
    EXPECT_EQ(all[2].tone, SoundTone::Camera);
    // With no new notices the tile is still offered, but it is neither lit, busy nor failed.
    EXPECT_FALSE(all[0].on || all[0].busy || all[0].failed);
}
