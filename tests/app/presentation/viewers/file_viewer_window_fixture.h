#pragma once

// The file viewer in a window on the offscreen platform, for the tests of its pages and drags, of
// files changing under it and of its sheet.

#include "tests/app/presentation/viewers/viewer_fixtures.h"
#include "app/presentation/music/music_context.h"
#include "app/services/playback/music_player.h"
#include "tests/app/services/playback/fake_media_player.h"
#include "tests/support/qt_warnings.h"
#include "tests/support/test_env.h"
#include "tests/support/test_services.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QPointingDevice>
#include <QStyleHints>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace parvolan::test {

// The viewer in a window on the offscreen platform, opened on files made in the test and driven
// by keys as a user would. Any QML warning fails the test.
class FileViewerWindowTest : public ::testing::Test {
protected:
    test::TestServices services;
    QTemporaryDir dir;
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> viewer;
    test::QtWarningCapture qml;

    void SetUp() override {
        qml.start();
        window.resize(1000, 720);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    void TearDown() override {
        viewer.reset();
        test::drainEvents();
        qml.stop();
        QStringList real;
        // Decoders say what they think of the damaged files on purpose; the pages say it too.
        for (const QString& warning : qml.warnings) {
            if (!warning.contains(QLatin1String("Premature end")) && !warning.contains(QLatin1String("Corrupt")) &&
                !warning.contains(QLatin1String("libpng")) && !warning.contains(QLatin1String("Error decoding")) && !warning.contains(QLatin1String("Error Reading")) &&
                !warning.contains(QLatin1String("Cannot draw page")) && !warning.contains(QLatin1String("Cannot open")) &&
                !warning.contains(QLatin1String("Cannot decode")))
                real.append(warning);
        }
        EXPECT_TRUE(real.isEmpty()) << real.join(QLatin1Char('\n')).toStdString();
    }

    QString make(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(test::writeBytes(path, bytes));
        return path;
    }

    void open(const QStringList& files, const QString& initial, const QVariantMap& more = {}) {
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt-project.org/imports/Parvolan/Viewers/FileViewerScreen.qml")));
        ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
        QVariantMap properties = more;
        properties.insert({{QStringLiteral("files"), files}, {QStringLiteral("initialPath"), initial},
                           {QStringLiteral("instant"), true}});
        QObject* made = component.createWithInitialProperties(properties);
        ASSERT_NE(made, nullptr) << component.errorString().toStdString();
        viewer.reset(qobject_cast<QQuickItem*>(made));
        viewer->setParentItem(window.contentItem());
        viewer->setSize(window.size());
        viewer->forceActiveFocus();
        test::drainEvents();
    }

    static QQuickItem* find(QQuickItem* from, const QString& name) {
        if (!from)
            return nullptr;
        if (from->objectName() == name)
            return from;
        for (QQuickItem* child : from->childItems()) {
            if (QQuickItem* found = find(child, name))
                return found;
        }
        return nullptr;
    }
    QObject* frame() const { return viewer->property("frame").value<QObject*>(); }
    int current() const { return frame()->property("current").toInt(); }
    QQuickItem* page(int index) const { return find(viewer.get(), QStringLiteral("viewerPage%1").arg(index)); }
    // The page item the current page host shows.
    QQuickItem* shownPage() const {
        QQuickItem* host = page(current());
        return host ? host->property("page").value<QQuickItem*>() : nullptr;
    }
    // An item of the current page, once it exists.
    QQuickItem* waitFor(const QString& name, int timeoutMs = 10'000) {
        QQuickItem* found = nullptr;
        runUntil([&] { return (found = find(page(current()), name)) != nullptr; }, timeoutMs);
        return found;
    }
    bool visibleError(QString* message = nullptr) {
        QQuickItem* error = find(page(current()), QStringLiteral("previewError"));
        if (!error || !error->isVisible())
            return false;
        if (message)
            *message = error->property("message").toString();
        return true;
    }
};

// The viewer with the run's music player over made-up media players (a song plays at once), and
// the mini player above it as the window shows it.
class FileViewerMusicTest : public FileViewerWindowTest {
protected:
    test::FakePlayers players;
    SpeakerTurns speaker;
    AudioPlaybackService playback{{players.factory(), RemoteStreamLookup::none(), {}, {}}, speaker};
    AudioDetailsLoader details{[](QString) -> Task<QVariant> { co_return QVariant(); },
                               [](QString) -> Task<AudioTags> { co_return AudioTags(); }};
    MusicPlayer music{playback, details};
    MusicContextScope musicScope{MusicContext{.music = &music, .audioDetails = &details}};
    std::unique_ptr<QQuickItem> overlay;

    void SetUp() override {
        FileViewerWindowTest::SetUp();
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt-project.org/imports/Parvolan/Music/VelkMusicOverlay.qml")));
        ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
        overlay.reset(qobject_cast<QQuickItem*>(component.create()));
        ASSERT_TRUE(overlay);
        overlay->setParentItem(window.contentItem());
        overlay->setSize(window.size());
        overlay->setZ(10);
    }
    void TearDown() override {
        overlay.reset();
        FileViewerWindowTest::TearDown();
    }
};

} // namespace parvolan::test
