#include "app/presentation/cast/cast_words.h"
#include "app/presentation/cast/velk_cast_sheet.h"
#include "app/services/cast/cast_media_server.h"

#include "tests/support/test_env.h"

#include <gtest/gtest.h>

namespace parvolan {
namespace {

using test::runUntil;

TEST(CastWordsTest, ClockText) {
    const struct {
        qint64 ms;
        const char* text;
    } cases[] = {{0, "0:00"}, {59'900, "0:59"}, {61'000, "1:01"}, {3'600'000, "1:00:00"}, {3'723'000, "1:02:03"},
                 {-5'000, "0:00"}};
    for (const auto& c : cases)
        EXPECT_EQ(castTime(Millis(c.ms)), c.text) << c.ms;
}

TEST(CastWordsTest, WhatTheReceiverDoes) {
    CastTarget tv;
    tv.name = "TV";
    CastStatus status;
    status.buffering = true;
    status.playing = false;
    EXPECT_EQ(castWords(tv, CastMode::both, status), "Paused on TV") << "buffering while paused is paused";
    status.playing = true;
    EXPECT_EQ(castWords(tv, CastMode::both, status), "Loading on TV…");
    status.buffering = false;
    EXPECT_EQ(castWords(tv, CastMode::both, status), "Playing on TV");
    EXPECT_EQ(castWords(tv, CastMode::soundThere, status), "Sound on TV");
    EXPECT_EQ(castWords(tv, CastMode::pictureThere, status), "Picture on TV");
}

// A browse that reports what the test announces.
class FakeBrowser : public CastBrowser {
public:
    std::function<void(const CastAnnouncement&)> found;
    bool browse(const QString&, std::function<void(const CastAnnouncement&)> report) override {
        found = std::move(report);
        return true;
    }
    void stopBrowse() override {}
};

CastAnnouncement receiver(const char* id, const char* name, int capabilities, const char* address) {
    return {QString::fromLatin1(name), {QString::fromLatin1(address)}, 8009,
            {{"id", QByteArray(id)}, {"fn", QByteArray(name)}, {"ca", QByteArray::number(capabilities)}}};
}

struct SheetRig {
    std::shared_ptr<FakeBrowser> browser = std::make_shared<FakeBrowser>();
    CastMediaServer server;
    CastService service{server, nullptr,
                        {.browser = browser, .dlna = {.searchAddress = QHostAddress::LocalHost, .searchPort = 9}}};
    QList<CastTarget> own;

    SheetRig() {
        VelkCastSheetModel::resetLastMode();
        service.setOwnTargets([this] { return own; });
    }
    std::unique_ptr<VelkCastSheetModel> sheet(bool video, int waitMs = 60'000) {
        auto model = std::make_unique<VelkCastSheetModel>(service, nullptr, std::chrono::milliseconds(waitMs));
        model->setPath("/v/film.mp4");
        model->setVideo(video);
        model->open();
        return model;
    }
};

QStringList castRowNames(const QVariantList& rows) {
    QStringList out;
    for (const QVariant& row : rows)
        out.append(row.toMap().value("name").toString());
    return out;
}

TEST(CastSheetTest, TargetsThatFitTheMode) {
    SheetRig rig;
    auto sheet = rig.sheet(true);
    rig.browser->found(receiver("a", "Bedroom TV", 5, "10.0.0.2"));
    rig.browser->found(receiver("b", "Hall TV", 5, "10.0.0.3"));
    rig.browser->found(receiver("c", "Kitchen speaker", 4, "10.0.0.4"));

    sheet->setMode(int(CastMode::pictureThere));
    EXPECT_EQ(castRowNames(sheet->outsideRows()), (QStringList{"Bedroom TV", "Hall TV"}));
    EXPECT_EQ(sheet->moreText(), "1 more on this Wi-Fi cannot take it this way.");

    sheet->setMode(int(CastMode::soundThere));
    EXPECT_EQ(castRowNames(sheet->outsideRows()), QStringList{"Kitchen speaker"});
    EXPECT_FALSE(sheet->showOwn()) << "no own device takes casts";

    // An audio file goes to whatever plays sound, TVs too, and leaves the remembered mode.
    auto song = rig.sheet(false);
    EXPECT_EQ(castRowNames(song->outsideRows()), (QStringList{"Bedroom TV", "Hall TV", "Kitchen speaker"}));
    song->setMode(int(CastMode::pictureThere));
    EXPECT_EQ(VelkCastSheetModel::lastMode(), CastMode::soundThere);
    EXPECT_EQ(rig.sheet(true)->mode(), int(CastMode::soundThere)) << "the next video's sheet opens on it";
}

TEST(CastSheetTest, NotesWhileLookingAndAfter) {
    SheetRig rig;
    auto sheet = rig.sheet(true, 50);
    EXPECT_TRUE(sheet->busy());
    EXPECT_EQ(sheet->note(), "Looking on this Wi-Fi…");
    ASSERT_TRUE(runUntil([&] { return sheet->waited(); }));
    EXPECT_FALSE(sheet->busy());
    EXPECT_EQ(sheet->note(), "No TV or speaker on this Wi-Fi. One shows up here when it is on and on the same network.");

    rig.browser->found(receiver("a", "Bedroom TV", 5, "10.0.0.2"));
    sheet->setMode(int(CastMode::soundThere));
    EXPECT_EQ(sheet->note(), "A TV would show the picture too. Pick a speaker, or a Parvolan device.");
    EXPECT_EQ(sheet->moreText(), "");
    sheet->setMode(int(CastMode::both));
    EXPECT_EQ(sheet->note(), "");

    CastTarget phone;
    phone.id = "pv:k";
    phone.name = "Phone";
    phone.kind = CastKind::parvolan;
    phone.pictures = phone.sound = phone.splits = true;
    rig.own = {phone};
    sheet->setMode(int(CastMode::soundThere));
    EXPECT_TRUE(sheet->showOwn());
    EXPECT_EQ(castRowNames(sheet->ownRows()), QStringList{"Phone"}) << "an own device takes every mode";
}

} // namespace
} // namespace parvolan
