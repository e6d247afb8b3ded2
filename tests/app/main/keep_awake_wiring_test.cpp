// What the link notification says for the devices connected and the sound lent.

#include "app/main/keep_awake_wiring.h"

#include <gtest/gtest.h>

using namespace parvolan;

TEST(LinkNotice, NamesTheDevicesAndTheSoundLentInPlaceOfTheText) {
    const struct {
        QStringList names;
        QStringList sound;
        // One device is named in the title; with two, the title gives the count and the text lists
        // the names, as in "Phone, Desk".
        QString title;
        QString text;
    } cases[] = {
        {{}, {}, "", ""},
        {{"Phone"}, {}, "Connected to Phone", "Stays connected while Parvolan is in the background."},
        {{"Phone", "Desk"}, {}, "Connected to 2 devices", "Phone, Desk"},
        {{}, {"Phone is hearing your sound"}, "Sharing sound", "Phone is hearing your sound"},
        {{"Phone"},
         {"Phone is hearing your sound", "Phone is playing on your speaker"},
         "Connected to Phone",
         "Phone is hearing your sound\nPhone is playing on your speaker"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        const LinkNotice notice = linkNotice(c.names, c.sound);
        EXPECT_EQ(notice.title, c.title);
        EXPECT_EQ(notice.text, c.text);
        // The flag follows the sound list alone: no device with one sound line expects true, while
        // "Phone" with no sound expects false, though both have a title and a text.
        EXPECT_EQ(notice.sound, !c.sound.isEmpty());
    }
}
