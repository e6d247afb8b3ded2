#pragma once

// A running web file server on a free loopback port over the sandbox home, with the owner's
// answers given by the test, a clock the test moves, and a helper that admits a browser.

#include "app/core/fs/config_service.h"
#include "app/core/store/settings_store.h"
#include "app/services/file_server/file_server_service.h"
#include "app/services/file_server/web_app_feature.h"
#include "app/services/file_server/web_desktop_commands_feature.h"
#include "app/services/file_server/web_discovery_feature.h"
#include "app/services/file_server/web_download_feature.h"
#include "app/services/file_server/web_file_ops_feature.h"
#include "app/services/file_server/web_files_feature.h"
#include "app/services/file_server/web_folders_feature.h"
#include "app/services/file_server/web_pages_feature.h"
#include "app/services/file_server/web_phone_feature.h"
#include "app/services/file_server/web_thumbnails_feature.h"
#include "app/services/file_server/web_uploads_feature.h"
#include "app/services/files/previews.h"
#include "app/services/files/thumbnail_queue.h"
#include "tests/app/services/file_server/fake_mdns.h"
#include "tests/app/services/file_server/web_test_client.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <atomic>
#include <deque>

namespace parvolan::test {

class WebServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = ConfigService::basePath();
        QDir().mkpath(root);
        clock = QDateTime::currentDateTime();
        foldersClock = clock;
        store = std::make_unique<SettingsStore>(storeDir.filePath(QStringLiteral("settings.json")));
        FileServerOptions options;
        options.address = QHostAddress::LocalHost;
        options.port = 0;
        options.now = [this] { return clock; };
        options.interfaces = [] { return NetworkInterfaceAddresses{{QStringLiteral("eth0"), QStringLiteral("192.168.1.5")}}; };
        options.hostName = [] { return QStringLiteral("studio"); };
        options.store = store.get();
        options.heapTrimQuiet = std::chrono::milliseconds(20);
        options.heapTrim = [this] { ++heapTrims; };
        FileServerHooks hooks;
        hooks.askBrowser = [this](WebAccessAsk ask) -> Task<std::optional<WebAccessDecision>> {
            asks.push_back(ask);
            if (!nextDecision)
                co_return std::nullopt;
            co_return *nextDecision;
        };
        service = std::make_unique<FileServerService>(options, hooks, nullptr);
        service->addFeature(std::make_shared<WebAppFeature>(appOptions));
        service->addFeature(std::make_shared<WebPagesFeature>());
        service->addFeature(std::make_shared<WebFilesFeature>());
        WebFoldersOptions folders;
        folders.now = [this] { return foldersClock; };
        service->addFeature(std::make_shared<WebFoldersFeature>(folders));
        service->addFeature(std::make_shared<WebPhoneFeature>());
        WebArchivesOptions archives;
        archives.tempRoot = [folder = storeDir.path()] { return folder; };
        service->addFeature(std::make_shared<WebDownloadFeature>(archives));
        service->addFeature(std::make_shared<WebFileOpsFeature>());
        WebThumbnailsOptions thumbOptions;
        thumbOptions.folder = storeDir.filePath(QStringLiteral("thumbs"));
        thumbnails = std::make_shared<WebThumbnailsFeature>(*thumbnailQueue, previews, thumbOptions);
        service->addFeature(thumbnails);
        WebUploadsOptions uploadOptions;
        uploadOptions.journal = storeDir.filePath(QStringLiteral("journal"));
        uploadOptions.now = [this] { return clock; };
        uploads = std::make_shared<WebUploads>(uploadOptions);
        service->addFeature(std::make_shared<WebUploadsFeature>(
            uploads, std::function<void()>(), [this](QString) { return roomOf(uploadRoom ? uploadRoom() : std::nullopt); }));
        auto facility = std::make_unique<FakeMdns>();
        mdns = facility.get();
        DeviceDiscoveryOptions discoveryOptions;
        discoveryOptions.now = [this] { return clock; };
        discovery = std::make_shared<WebDiscoveryFeature>(*service, std::move(facility), discoveryOptions);
        service->addFeature(discovery);
        DesktopCommandsOptions desktopOptions;
        desktopOptions.now = [this] { return clock; };
        desktops = std::make_shared<WebDesktopCommandsFeature>(desktopOptions);
        service->addFeature(desktops);
        if (moreFeatures)
            moreFeatures(*service);
        const std::optional<QString> url = await(service->startServer());
        ASSERT_TRUE(url.has_value());
        port = service->port();
    }

    // A test's folders go with it, or a repeated test would find its own earlier files among the
    // newest of the root.
    void TearDown() override {
        await(service->stopServer());
        for (const QString& made : madeFolders)
            QDir(made).removeRecursively();
    }

    static Task<std::optional<QVariantMap>> roomOf(std::optional<qint64> freeBytes) {
        if (!freeBytes)
            co_return std::nullopt;
        co_return QVariantMap{{QStringLiteral("freeBytes"), *freeBytes}};
    }

    WebAnswerSeen get(const QByteArray& target, QList<QPair<QByteArray, QByteArray>> headers = {}) {
        return askWeb(port, {"GET", target, std::move(headers), {}});
    }
    WebAnswerSeen page(const QByteArray& target, const QByteArray& cookies = {}) {
        QList<QPair<QByteArray, QByteArray>> headers{{"Accept", "text/html"}};
        if (!cookies.isEmpty())
            headers.append({"Cookie", cookies});
        return askWeb(port, {"GET", target, headers, {}});
    }

    // A page request, the owner's answer, and the state poll that hands over the token.
    QByteArray admit(WebAccessDecision decision) {
        nextDecision = decision;
        const WebAnswerSeen waiting = page("/");
        EXPECT_EQ(waiting.header("x-velk-access"), "pending");
        const QByteArray ask = waiting.cookie("parvolan_ask").value_or(QByteArray());
        drainEvents();
        const WebAnswerSeen state = get("/_velk/state", {{"Cookie", "parvolan_ask=" + ask}});
        EXPECT_EQ(state.json().value(u"state").toString(), QStringLiteral("allowed"));
        return state.cookie("parvolan_web").value_or(QByteArray());
    }
    static QPair<QByteArray, QByteArray> withToken(const QByteArray& token) { return {"Cookie", "parvolan_web=" + token}; }

    void writeFile(const QString& relative, const QByteArray& bytes) {
        const QString path = root + u'/' + relative;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // A folder of its own per test, so tests in one process do not see each other's files.
    // `under`: a folder of the root to make it in (none: the root itself).
    QString freshFolder(const QString& under = {}) {
        const QString name = (under.isEmpty() ? QString() : under + u'/') + QStringLiteral("t") +
                             QUuid::createUuid().toString(QUuid::Id128).left(8);
        QDir().mkpath(root + u'/' + name);
        madeFolders << root + u'/' + name;
        return name;
    }
    static QByteArray encoded(const QString& text) { return QUrl::toPercentEncoding(text); }
    // A change a browser of this server makes: its own origin, its token, a JSON body.
    WebAnswerSeen change(const QByteArray& method, const QByteArray& target, const QByteArray& token, const QJsonObject& body) {
        return askWeb(port, {method, target,
                             {withToken(token), {"Origin", "http://localhost:" + QByteArray::number(port)},
                              {"Content-Type", "application/json"}},
                             QJsonDocument(body).toJson(QJsonDocument::Compact)});
    }
    QByteArray readFile(const QString& relative) {
        QFile file(root + u'/' + relative);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QString root;
    QStringList madeFolders;
    QDateTime clock;
    // The folder routes' own clock, so that files can be dated far from the gate's.
    QDateTime foldersClock;
    // The browser application's archive; set by a test's constructor (empty: none).
    WebAppOptions appOptions{[] { return QByteArray(); }};
    // Features of the test's own, after the others; set by a test's constructor.
    std::function<void(FileServerService&)> moreFeatures;
    QTemporaryDir storeDir;
    std::unique_ptr<SettingsStore> store;
    std::unique_ptr<Thumbnails> thumbnailQueue = Thumbnails::overHostChannels();
    FilePreviewService previews{*thumbnailQueue};
    // Trims of the heap once requests paused (they run on a pool thread); before the service,
    // which waits for its last trim as it goes.
    std::atomic<int> heapTrims{0};
    std::unique_ptr<FileServerService> service;
    std::shared_ptr<WebUploads> uploads;
    std::shared_ptr<WebThumbnailsFeature> thumbnails;
    std::shared_ptr<WebDiscoveryFeature> discovery;
    FakeMdns* mdns = nullptr; // owned by `discovery`
    std::shared_ptr<WebDesktopCommandsFeature> desktops;
    quint16 port = 0;
    std::deque<WebAccessAsk> asks;
    // The free bytes uploads see on the disk; empty or none: unknown.
    std::function<std::optional<qint64>()> uploadRoom;
    std::optional<WebAccessDecision> nextDecision;
};

} // namespace parvolan::test
