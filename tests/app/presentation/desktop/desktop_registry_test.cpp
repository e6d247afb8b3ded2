// The window joins what modules registered: their layers in the root view in their order, made
// only once the first frame is up and handed what they asked for, and their pages opened by the
// registered name with the arguments the shell gives.

#include "app/presentation/context/desktop_registry.h"
#include "app/presentation/my_app.h"
#include "tests/support/qt_warnings.h"
#include "tests/support/test_env.h"
#include "tests/support/test_files.h"
#include "tests/support/test_services.h"

#include <QJSValue>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace parvolan;
using namespace parvolan::test;

namespace {

// The layers are added as 90, 30, 80, 30. Sorting puts the two 30s first, and the corner stays
// before the player because it was added earlier, so the sort has to be stable.
TEST(DesktopRegistryTest, LayersStackByOrderAndKeepTheirAddedOrderWithinOne) {
    DesktopRegistry registry;
    registry.addLayer({.name = QStringLiteral("toasts"), .url = QUrl(), .order = 90});
    registry.addLayer({.name = QStringLiteral("corner"), .url = QUrl(), .order = 30});
    registry.addLayer({.name = QStringLiteral("sheets"), .url = QUrl(), .order = 80});
    registry.addLayer({.name = QStringLiteral("player"), .url = QUrl(), .order = 30});
    QStringList names;
    for (const DesktopLayer& layer : registry.layers())
        names.append(layer.name);
    EXPECT_EQ(names, (QStringList{"corner", "player", "sheets", "toasts"}));
}

// A page that was never registered gives an empty address rather than an error. The same holds for
// a registered one as soon as the scope has ended, because the current registry is then no longer
// this one.
TEST(DesktopRegistryTest, PagesAreFoundByNameAndTheScopeEndsWithItsLife) {
    DesktopRegistry registry;
    registry.addPage({QStringLiteral("fileViewer"), moduleFile(QStringLiteral("Parvolan.Viewers"),
                                                               QStringLiteral("FileViewerScreen.qml"))});
    {
        // The registry becomes the current one only while this object lives, and the inner block
        // ends that life before the last check.
        const DesktopRegistryScope scope(registry);
        EXPECT_EQ(DesktopRegistry::current().pageUrl(QStringLiteral("fileViewer")),
                  QUrl(QStringLiteral("qrc:/qt-project.org/imports/Parvolan/Viewers/FileViewerScreen.qml")));
        EXPECT_TRUE(DesktopRegistry::current().pageUrl(QStringLiteral("space")).isEmpty());
    }
    EXPECT_TRUE(DesktopRegistry::current().pageUrl(QStringLiteral("fileViewer")).isEmpty());
}

// The root view over a registry of this test's own, whose rows name QML files in a folder.
class DesktopRegistryWindowTest : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so the folder with the QML files outlasts the window
    // and the services outlast the app.
    QTemporaryDir dir;
    TestServices services;
    DesktopRegistry registry;
    QQuickWindow window;
    std::unique_ptr<MyApp> app;
    QtWarningCapture qml;

    // Writes the body as a QML file with the QtQuick import put in front, so bodies name only what
    // they add. The address is good as long as the temporary folder exists.
    QUrl qmlFile(const QString& name, const QByteArray& body) {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(writeFile(path, "import QtQuick\n" + body));
        return QUrl::fromLocalFile(path);
    }
    // Searched through the visual tree: items a Repeater or a Loader makes have no object parent.
    static QQuickItem* named(QQuickItem* from, const QString& name) {
        // Looks at the item itself first and then goes depth first through its children. With a
        // name used twice the first one met is returned, and null if there is none.
        if (from->objectName() == name)
            return from;
        for (QQuickItem* child : from->childItems())
            if (QQuickItem* found = named(child, name))
                return found;
        return nullptr;
    }
    QQuickItem* item(const QString& name) const { return named(window.contentItem(), name); }
    // Each layer has a loader named "layer:" plus the layer's name. Null means either that the
    // loader is missing or that it has not made its item yet, so a test that needs the difference
    // checks the loader first.
    QQuickItem* loaded(const QString& layer) const {
        QQuickItem* loader = item(QStringLiteral("layer:") + layer);
        return loader ? loader->property("item").value<QQuickItem*>() : nullptr;
    }
    // The app goes first and pending events run before the capture stops, so warnings raised while
    // the QML is torn down count as well. Any captured warning fails the test.
    void TearDown() override {
        app.reset();
        drainEvents();
        qml.stop();
        EXPECT_TRUE(qml.warnings.isEmpty()) << qml.warnings.join(QLatin1Char('\n')).toStdString();
    }
};

TEST_F(DesktopRegistryWindowTest, ARegisteredLayerStandsInItsOrderAndIsMadeOnceTheWindowIsUp) {
    // The layers are registered as 20, 30, 10, so a window that kept the order of registration
    // would fail the stacking checks.
    registry.addLayer({.name = QStringLiteral("upper"), .url = qmlFile("Upper.qml", "Item { objectName: \"upper\" }"),
                       .order = 20});
    // This layer is made asynchronously and names two things it takes. Its QML declares a property
    // for each, both null at first, so a value found there later must have been handed over.
    registry.addLayer({.name = QStringLiteral("handed"),
                       .url = qmlFile("Handed.qml", "Item { property var shell: null; property Item backdrop: null }"),
                       .order = 30,
                       .asynchronous = true,
                       .takes = {QStringLiteral("shell"), QStringLiteral("backdrop")}});
    registry.addLayer({.name = QStringLiteral("lower"), .url = qmlFile("Lower.qml", "Item { objectName: \"lower\" }"),
                       .order = 10});
    // The app is given only the window, so the registry has to be the current one before the app
    // is made.
    const DesktopRegistryScope scope(registry);
    qml.start();
    window.resize(900, 600);
    app = std::make_unique<MyApp>(&window);

    // Before the first frame the rows stand, empty.
    QQuickItem* lowerLoader = item(QStringLiteral("layer:lower"));
    QQuickItem* upperLoader = item(QStringLiteral("layer:upper"));
    ASSERT_TRUE(lowerLoader && upperLoader && item(QStringLiteral("layer:handed")));
    EXPECT_EQ(loaded(QStringLiteral("lower")), nullptr);
    EXPECT_EQ(loaded(QStringLiteral("upper")), nullptr);

    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The asynchronous layer may finish after the window is exposed, so it is waited for. The
    // other two must be there by then.
    ASSERT_TRUE(runUntil([&] { return loaded(QStringLiteral("handed")) != nullptr; }));
    ASSERT_NE(loaded(QStringLiteral("lower")), nullptr);
    ASSERT_NE(loaded(QStringLiteral("upper")), nullptr);
    // Siblings stack in their order among the root's children: the lower first, under the upper.
    const QList<QQuickItem*> siblings = lowerLoader->parentItem()->childItems();
    // Among siblings of equal z a later child is painted over an earlier one, so a smaller index
    // means lying underneath.
    EXPECT_LT(siblings.indexOf(lowerLoader), siblings.indexOf(upperLoader));
    EXPECT_LT(siblings.indexOf(upperLoader), siblings.indexOf(item(QStringLiteral("layer:handed"))));
    EXPECT_LT(siblings.indexOf(item(QStringLiteral("page"))), siblings.indexOf(lowerLoader)) << "the layers lie over the page";
    QQuickItem* handed = loaded(QStringLiteral("handed"));
    // Identity is checked, not just a value: the layer must get the very shell and page items that
    // stand in this window.
    EXPECT_EQ(handed->property("shell").value<QObject*>(), item(QStringLiteral("desktopShell")));
    EXPECT_EQ(handed->property("backdrop").value<QQuickItem*>(), item(QStringLiteral("page")));
}

TEST_F(DesktopRegistryWindowTest, TheShellOpensTheViewerByItsRegisteredNameWithItsArguments) {
    // The test's own viewer declares the properties the shell sets and the signal it listens to.
    // Several defaults differ from what is expected later, such as instant false and local true,
    // so an argument that was not passed on shows up.
    registry.addPage({QStringLiteral("fileViewer"),
                      qmlFile("Viewer.qml", "Item {\n objectName: \"registeredViewer\"\n property var files: []\n"
                                            " property string initialPath: \"\"\n property bool instant: false\n"
                                            " property bool local: true\n property var origin: ({})\n"
                                            " property real safeTop: 0\n property var trashWith: null\n property var sendWith: null\n"
                                            " property string thumbnail: \"\"\n property real aspectRatio: 0\n"
                                            " signal closed()\n}\n")});
    const DesktopRegistryScope scope(registry);
    qml.start();
    window.resize(900, 600);
    app = std::make_unique<MyApp>(&window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    drainEvents();

    const QString path = dir.filePath(QStringLiteral("notes.txt"));
    // The untyped parameters of a QML function are QVariants to the meta-object system, so every
    // argument is wrapped as one. With other types the call would not find the function.
    QMetaObject::invokeMethod(item(QStringLiteral("desktopShell")), "openViewer", Q_ARG(QVariant, path),
                              Q_ARG(QVariant, QStringList{path}), Q_ARG(QVariant, true), Q_ARG(QVariant, true),
                              Q_ARG(QVariant, QVariant()));
    QQuickItem* viewer = nullptr;
    // The condition also stores the item it finds, so the viewer is set as soon as the wait
    // succeeds.
    ASSERT_TRUE(runUntil([&] { return (viewer = item(QStringLiteral("registeredViewer"))) != nullptr; }));
    EXPECT_EQ(viewer->property("initialPath").toString(), path);
    QVariant files = viewer->property("files");
    // A list kept in a var property can come back as a JavaScript value, which does not turn into
    // a string list directly. It is unwrapped first, and a plain list is left as it is.
    if (files.metaType() == QMetaType::fromType<QJSValue>())
        files = files.value<QJSValue>().toVariant();
    EXPECT_EQ(files.toStringList(), QStringList{path});
    EXPECT_TRUE(viewer->property("instant").toBool());
    EXPECT_FALSE(viewer->property("local").toBool()) << "a remote file is not local";
    // A property left null, or holding anything else that is not a function, reads as not
    // callable, so this check does not depend on how the shell leaves it out.
    EXPECT_FALSE(viewer->property("trashWith").value<QJSValue>().isCallable()) << "nor trashed here";
    EXPECT_FALSE(viewer->property("sendWith").value<QJSValue>().isCallable()) << "nor sent on from here";
}

} // namespace
