/*
 * Sets up what the page tests share, in two ways. `PageDevice` installs a context around a ready
 * client for QML that `PageWindow` then loads and shows, while `VelkRemotePageTest::open()` builds
 * the same kind of context from the fixture's own members and drives a `VelkRemoteFolder` without
 * a window. In both, the folder reaches its device through the installed `RemoteContextScope`, so
 * the scope has to stand before a folder or page is made. The contexts and options hold plain
 * pointers, which makes the order of construction and teardown matter throughout.
 */
#pragma once

// A connected device's folder as its page reads and works it, against a real peer server in the same
// process: the device as a page in a window, and the fixture whose device also takes uploads.

#include "app/main/window_wiring.h"
#include "app/presentation/desktop/velk_tabs.h"
#include "app/presentation/kit/kit_context.h"
#include "app/presentation/my_app.h"
#include "app/core/host/platform_channels.h"
#include "app/platform/velk_file_drag.h"
#include "app/presentation/remote/remote_context.h"
#include "app/presentation/kit/kit_timer.h"
#include "app/presentation/kit/velk_toasts.h"
#include "app/presentation/remote/velk_remote_folder.h"
#include "app/presentation/remote/velk_remote_opening.h"
#include "app/presentation/remote/velk_remote_rows.h"
#include "app/presentation/remote/velk_remote_thumbs.h"
#include "app/presentation/remote/velk_remote_trash.h"
#include "app/presentation/remote/velk_remote_words.h"
#include "app/presentation/viewers/velk_file_facts.h"
#include "app/services/files/folder_peeker.h"
#include "app/services/files/local_files_service.h"
#include "app/services/peer/features/files/files_hand_off.h"
#include "app/services/peer/features/files/peer_clip.h"
#include "app/services/peer/features/inbox/inbox_feature.h"
#include "app/services/peer/features/uploads/upload_feature.h"
#include "app/services/remote_files/remote_devices.h"
#include "app/services/remote_files/remote_download_folder.h"
#include "app/services/transfers/peer_stream_proxy.h"
#include "app/services/transfers/peer_streams.h"
#include "tests/app/services/peer/features/files/remote_device_fixture.h"
#include "app/services/files/file_view_preferences.h"
#include "tests/support/qt_warnings.h"
#include "tests/support/test_services.h"
#include "toolkit/method_channel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QImage>
#include <QMimeData>
#include <QDropEvent>
#include <QQuickImageResponse>
#include <QQuickTextureFactory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QJSEngine>
#include <QJSValue>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QThread>

#include <QElapsedTimer>

#include <gtest/gtest.h>


namespace parvolan::test {

// Keeps the order of the items, and a path listed in two sections comes out twice unless `section`
// picks one. With "files", a root listing of /Trip under folders and /report.pdf under files gives
// just /report.pdf.
inline QStringList pathsIn(const QVariantList& items, const QString& section = {}) {
    QStringList out;
    for (const QVariant& item : items) {
        const QVariantMap map = item.toMap();
        if (section.isEmpty() || map.value("section").toString() == section)
            out.append(map.value("path").toString());
    }
    return out;
}

// The device as a page in a window reaches it: the app's services, the shared view choices
// (tiles or rows), and the device through `client`.
struct PageDevice {
    // The initializers run in the order the members are declared, so `optionsFor` and `contextFor`
    // can take the addresses of members built before them. Waiting for `setGrid` settles the
    // choice of tiles or rows before a test makes its page.
    PageDevice(std::shared_ptr<SecurePeerClient> client, bool grid)
        : views(services.settings), devices(optionsFor(std::move(client))), scope(contextFor()) {
        await(views.setGrid(grid));
    }
    RemoteDevicesOptions optionsFor(std::shared_ptr<SecurePeerClient> client) {
        RemoteDevicesOptions options;
        options.transfers = &services.transfers;
        options.nameOf = [](const std::shared_ptr<SecurePeerClient>&) { return std::optional<QString>("dev-b"); };
        // Answers with the same client whatever fingerprint is asked for. The captured shared
        // pointer keeps that client alive as long as the callback exists.
        options.clientOf = [client](const QString&) { return client; };
        options.views = &views;
        return options;
    }
    RemoteContext contextFor() {
        // Starts from the services' own context, so everything but the devices stays as the
        // services set it.
        RemoteContext context = services.remoteContext();
        context.remoteDevices = &devices;
        return context;
    }

    // Keep this order: each member below borrows from those above it, and destruction runs in
    // reverse, so the scope goes before the devices and the services go last.
    TestServices services;
    FileViewPreferences views;
    RemoteDevices devices;
    RemoteContextScope scope;
};

// The labels of the rows of the menu open in the scene under `from`.
inline QStringList menuLabels(QQuickItem* from) {
    QStringList labels;
    // Hidden rows are skipped, so an empty list tells a test that no menu is showing.
    if (from->objectName() == QLatin1String("menuRow") && from->isVisible())
        labels.append(from->property("entry").toMap().value(QStringLiteral("label")).toString());
    // Walks the visual children, because items made by a Repeater are not QObject children of the
    // scene.
    for (QQuickItem* child : from->childItems())
        labels += menuLabels(child);
    return labels;
}

// A page's scene in a window of its own, shown.
struct PageWindow {
    explicit PageWindow(QSize size) { window.resize(size); }
    // Makes `qml` and puts it in the window; a failure carries the component's errors.
    ::testing::AssertionResult show(const QByteArray& qml) {
        QQmlComponent component(&engine);
        component.setData(qml, QUrl());
        made.reset(component.create());
        if (!made)
            return ::testing::AssertionFailure() << component.errorString().toStdString();
        // The top object of `qml` has to be an Item, as it is placed in the window directly.
        root = qobject_cast<QQuickItem*>(made.get());
        // Sets the visual parent only; `made` still owns the object.
        root->setParentItem(window.contentItem());
        window.show();
        return ::testing::AssertionSuccess();
    }

    // Destruction runs upwards from the last member: the made scene goes first, then the engine it
    // runs on, then the window.
    QQuickWindow window;
    QQmlEngine engine;
    std::unique_ptr<QObject> made;
    QQuickItem* root = nullptr;
};

class VelkRemotePageTest : public RemoteDeviceTest {
protected:
    // The device takes uploads too.
    void joinFeatures() override {
        // The inbox joins first because the uploads are built from its `receiveParts()`.
        m_inbox = InboxFeature::joining(*m_service);
        m_uploads = UploadFeature::joining(*m_service, {m_inbox->receiveParts(), {}});
    }
    // Returns once the root listing has arrived with at least one item, so the device's folder
    // must not be empty. Files a test wants in that first listing, and `m_streams` if it needs
    // one, have to be in place before the call.
    void open(std::shared_ptr<SecurePeerClient> client) {
        FilesHandOffOptions handOff;
        handOff.cacheFolder = m_base + "/cache";
        handOff.pull.transfers = m_pulls.get();
        m_handOff = std::make_unique<FilesHandOff>(std::move(handOff));
        RemoteDevicesOptions options;
        options.transfers = m_pulls.get();
        options.clip = &m_clip;
        options.handOff = m_handOff.get();
        options.nameOf = [](const std::shared_ptr<SecurePeerClient>&) { return std::optional<QString>("dev-b"); };
        // Copies the pointer instead of moving it, since `client` is used again below for its
        // fingerprint.
        options.clientOf = [client](const QString&) { return client; };
        m_devices = std::make_unique<RemoteDevices>(std::move(options));
        RemoteContext context;
        context.settings = m_settings.get();
        context.remoteDevices = m_devices.get();
        context.fileDrag = &m_drag;
        context.streams = m_streams;
        m_toasts.setHasLayer(true);
        m_scope = std::make_unique<RemoteContextScope>(context);
        m_kitScope = std::make_unique<KitContextScope>(KitContext{.toasts = &m_toasts});
        m_folder = std::make_unique<VelkRemoteFolder>();
        m_folder->setFingerprint(client->fingerprint());
        ASSERT_TRUE(runUntil([this] { return !m_folder->loading() && !m_folder->items().isEmpty(); }));
    }
    void TearDown() override {
        // Takes down in reverse what `open()` built: the folder while its context still stands,
        // then the scopes, then the devices they point to, and last the base fixture, whose
        // transfers and settings were borrowed. Resetting an empty pointer does nothing, so tests
        // that dropped the folder themselves or never called `open()` end here too.
        m_folder.reset();
        m_kitScope.reset();
        m_scope.reset();
        m_devices.reset();
        RemoteDeviceTest::TearDown();
    }

    std::shared_ptr<InboxFeature> m_inbox;
    std::shared_ptr<UploadFeature> m_uploads;
    VelkFileDrag m_drag;
    VelkToasts m_toasts{std::make_unique<QtKitTimer>()};
    // Lent to `m_devices`, so a test can see here whether a copy filled the clip or a move emptied
    // it.
    PeerClipSlot m_clip;
    std::unique_ptr<FilesHandOff> m_handOff;
    std::unique_ptr<RemoteDevices> m_devices;
    std::unique_ptr<RemoteContextScope> m_scope;
    std::unique_ptr<KitContextScope> m_kitScope;
    std::unique_ptr<VelkRemoteFolder> m_folder;
    // Borrowed from the test that sets it, and copied into the context by `open()`, so setting it
    // later has no effect on that context.
    PeerStreams* m_streams = nullptr;
};

} // namespace parvolan::test
