// The studio over a camera engine of its own: a choice of the current tab becomes the device's
// look (which the engine keeps and hands to the host's view), a choice the pipeline does not draw
// or of another tab changes nothing, the tabs mark their changes, and clearing keeps the
// orientation.
#include "app/presentation/camera/velk_camera_studio.h"
#include "app/services/picture_sharing/camera_views.h"
#include "app/services/picture_sharing/native_camera_io.h"
#include "app/services/picture_sharing/velk_camera.h"
#include "tests/app/services/picture_sharing/picture_fakes.h"

#include <gtest/gtest.h>

namespace parvolan {
namespace {

const QString kDevice = QStringLiteral("key-of-phone");

class CameraStudioTest : public ::testing::Test {
protected:
    CameraStudioTest() {
        VelkCamera::Deps deps;
        deps.io = &io;
        deps.peers = &peers;
        deps.kind = QStringLiteral("camera");
        engine = std::make_unique<VelkCamera>(std::move(deps));
        studio = std::make_unique<VelkCameraStudio>(engine.get(), nullptr);
        studio->setDevice(kDevice);
    }

    QVariantMap tabNamed(const QString& tab) const {
        for (const QVariant& each : studio->tabs())
            if (each.toMap().value(QStringLiteral("tab")) == tab)
                return each.toMap();
        return {};
    }
    QStringList selected() const {
        QStringList names;
        for (const QVariant& each : studio->choices())
            if (each.toMap().value(QStringLiteral("selected")).toBool())
                names << each.toMap().value(QStringLiteral("name")).toString();
        return names;
    }

    toolkit::Messenger messenger;
    CameraViews views{&messenger.libraryEnd()};
    NativeCameraIO io{&messenger.libraryEnd(), views};
    test::ListedPeers peers;
    std::unique_ptr<VelkCamera> engine;
    std::unique_ptr<VelkCameraStudio> studio;
};

TEST_F(CameraStudioTest, AChoiceIsTheDevicesLookAndOnlyWhatThePipelineDrawsIsOffered) {
    engine->setLook(kDevice, QJsonObject{{QStringLiteral("turns"), 1}});
    EXPECT_EQ(studio->tab(), QStringLiteral("filters"));
    EXPECT_EQ(selected(), QStringList{QStringLiteral("none")});
    EXPECT_FALSE(tabNamed(QStringLiteral("filters")).value(QStringLiteral("changed")).toBool());

    studio->choose(QStringLiteral("mono"));
    EXPECT_EQ(engine->lookOf(kDevice).value(QLatin1String("filter")).toString(), QStringLiteral("mono"));
    EXPECT_EQ(selected(), QStringList{QStringLiteral("mono")});
    EXPECT_TRUE(tabNamed(QStringLiteral("filters")).value(QStringLiteral("changed")).toBool());
    EXPECT_TRUE(studio->hasEffects());

    // Not drawn here, or another tab's: nothing changes.
    studio->choose(QStringLiteral("sepia"));
    studio->choose(QStringLiteral("blur"));
    EXPECT_EQ(engine->lookOf(kDevice).value(QLatin1String("filter")).toString(), QStringLiteral("mono"));
    EXPECT_FALSE(engine->lookOf(kDevice).contains(QLatin1String("background")));

    studio->setTab(QStringLiteral("background"));
    studio->choose(QStringLiteral("blur"));
    studio->setTab(QStringLiteral("frame"));
    studio->choose(QStringLiteral("cinema"));
    studio->setTab(QStringLiteral("stickers"));
    EXPECT_EQ(studio->tab(), QStringLiteral("frame")) << "a tab this build does not show";
    EXPECT_EQ(engine->lookOf(kDevice).value(QLatin1String("background")).toObject().value(QLatin1String("kind")).toString(),
              QStringLiteral("blur"));
    EXPECT_EQ(engine->lookOf(kDevice).value(QLatin1String("border")).toString(), QStringLiteral("cinema"));

    // Every filter of the strip is offered, in the strip's order.
    studio->setTab(QStringLiteral("filters"));
    QStringList filters;
    for (const QVariant& each : studio->choices())
        filters << each.toMap().value(QStringLiteral("name")).toString();
    ASSERT_EQ(filters.size(), 26);
    EXPECT_EQ(filters.at(17), QStringLiteral("posterize"));
    EXPECT_EQ(filters.last(), QStringLiteral("kaleido"));

    studio->clearAll();
    EXPECT_EQ(engine->lookOf(kDevice), (QJsonObject{{QStringLiteral("turns"), 1}}));
    EXPECT_FALSE(studio->hasEffects());
}

} // namespace
} // namespace parvolan
