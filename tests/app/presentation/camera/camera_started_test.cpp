// The card under a running "Camera" tile: it stands empty until the camera other programs see is
// known, then offers the picture of the device the tray names, under the camera engine's key.
#include "app/presentation/camera/camera_context.h"
#include "app/presentation/camera/velk_app_camera_row.h"
#include "app/services/picture_sharing/camera_actions.h"
#include "app/services/picture_sharing/camera_views.h"
#include "app/services/picture_sharing/native_camera_io.h"
#include "app/services/picture_sharing/velk_camera.h"
#include "tests/app/services/picture_sharing/picture_fakes.h"
#include "tests/support/quick_items.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>

#include <gtest/gtest.h>

namespace parvolan {
namespace {

const QByteArray kStartedScene = R"(
import QtQuick
import Parvolan.Camera
Item {
    width: 400; height: 100
    VelkCameraStarted { objectName: "card"; width: 400; fingerprint: "page-id-of-pixel"; name: "Pixel"; ability: "camera" }
}
)";

TEST(CameraStarted, TheCardWaitsForTheCameraOtherProgramsSeeAndNamesTheDeviceByItsKey) {
    toolkit::Messenger messenger;
    test::FakeScreenHost host(messenger);
    CameraViews views(&messenger.libraryEnd());
    NativeCameraIO io(&messenger.libraryEnd(), views);
    test::ListedPeers peers;
    VelkCamera::Deps deps;
    deps.io = &io;
    deps.peers = &peers;
    deps.kind = QStringLiteral("camera");
    VelkCamera engine(std::move(deps));
    CameraActions actions(engine, io);
    host.cameraAnswers = {{QStringLiteral("appCamera"), QStringLiteral("Parvolan Camera")}};
    CameraContextScope context(CameraContext{.engine = &engine,
                                             .actions = &actions,
                                             .requests = nullptr,
                                             .keyOf = [](const QString& pageId) { return QStringLiteral("key:") + pageId; }});

    QQmlEngine qml;
    QQmlComponent component(&qml);
    component.setData(kStartedScene, QUrl(QStringLiteral("qrc:/camera_started_test.qml")));
    std::unique_ptr<QObject> made(component.create());
    ASSERT_TRUE(made) << component.errorString().toStdString();
    QQuickItem* card = test::findItem(qobject_cast<QQuickItem*>(made.get()), "card");
    ASSERT_TRUE(card);
    auto* row = card->findChild<VelkAppCameraRow*>();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->device(), QStringLiteral("key:page-id-of-pixel"));
    // Asked of the host when the card is made; until it answers the card is empty.
    ASSERT_TRUE(test::runUntil([&] { return !card->property("empty").toBool(); }));
    EXPECT_EQ(host.callsOf(QStringLiteral("appCamera")).size(), 1);
    EXPECT_EQ(test::findItem(card, "cameraStartedStatus")->property("text").toString(),
              QStringLiteral("Off  \u00b7  Any app can use it as Parvolan Camera"));
}

} // namespace
} // namespace parvolan
