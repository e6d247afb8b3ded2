// The web file server as the program builds it: it names this computer as the host does, and
// every route its own pages and the packaged browser application call is answered.

#include "app/main/app_services.h"
#include "app/core/fs/config_service.h"
#include "app/core/host/platform_channels.h"
#include "app/services/file_server/file_server_service.h"
#include "tests/app/services/file_server/web_test_client.h"
#include "tests/support/settled_temp_dir.h"
#include "tests/support/test_env.h"
#include "toolkit/method_channel.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>
#include <QUuid>

#include <gtest/gtest.h>

using namespace parvolan;
using parvolan::test::askWeb;
using parvolan::test::await;
using parvolan::test::WebAnswerSeen;

namespace {

const QString kDeviceName = QStringLiteral("Studio Workstation");

class WebRoutesTest : public ::testing::Test {
protected:
    void SetUp() override {
        host.setMethodCallHandler([](const toolkit::MethodCall& call, toolkit::MethodResult result) {
            if (call.method == u"getStorageInfo")
                result.success(QVariantMap{{QStringLiteral("totalBytes"), qint64(500'000'000'000)},
                                           {QStringLiteral("freeBytes"), qint64(200'000'000'000)},
                                           {QStringLiteral("usedBytes"), qint64(300'000'000'000)},
                                           {QStringLiteral("deviceName"), kDeviceName}});
            else if (call.method == u"getNetworkInfo")
                result.success(QVariantMap{{QStringLiteral("networkName"), QStringLiteral("HomeNet")},
                                           {QStringLiteral("networkType"), QStringLiteral("wifi")}});
            else
                result.notImplemented();
        });
        PlatformChannels::install(&messenger.libraryEnd());
        AppServices::Options options;
        options.settingsPath = dir.filePath(QStringLiteral("settings.json"));
        options.hub.server.address = QHostAddress::LocalHost;
        options.hub.server.port = 0;
        options.hub.identityDir = dir.filePath(QStringLiteral("secure-peer"));
        options.hub.discovery.port = 0;
        options.hub.discovery.broadcastTargets = [] { return QList<QHostAddress>{}; };
        options.followDesktop = false;
        options.webServer.address = QHostAddress::LocalHost;
        options.webServer.port = 0;
        options.webServer.interfaces = [] {
            return NetworkInterfaceAddresses{{QStringLiteral("eth0"), QStringLiteral("192.168.1.5")}};
        };
        services = std::make_unique<AppServices>(std::move(options));
        FileServerService& server = services->fileServer();
        QObject::connect(&server.access(), &WebAccess::asked, &server, [this](const WebAccessAsk& ask) { asks << ask.id; });
        ASSERT_TRUE(await(server.startServer()).has_value());
        port = server.port();
    }
    void TearDown() override {
        await(services->fileServer().stopServer());
        services.reset();
        PlatformChannels::install(nullptr);
    }

    WebAnswerSeen send(const QByteArray& method, const QByteArray& target, QByteArray cookie = {}, QByteArray body = {}) {
        using Header = QPair<QByteArray, QByteArray>;
        QList<Header> headers{Header("Accept", "text/html,application/json")};
        if (!cookie.isEmpty())
            headers.append(Header("Cookie", cookie));
        if (method != "GET")
            headers.append(Header("Origin", "http://localhost:" + QByteArray::number(port)));
        if (!body.isEmpty())
            headers.append(Header("Content-Type", "application/json"));
        return askWeb(port, {method, target, headers, body});
    }

    // The waiting page, the owner's yes, and the state poll that hands over the token.
    QByteArray admit(QByteArray* waitingPage = nullptr) {
        const WebAnswerSeen waiting = send("GET", "/");
        if (waitingPage)
            *waitingPage = waiting.body;
        const QByteArray ask = waiting.cookie("parvolan_ask").value_or(QByteArray());
        EXPECT_TRUE(test::runUntil([this] { return !asks.isEmpty(); }));
        EXPECT_TRUE(services->fileServer().access().answer(asks.value(0), WebAccessDecision::allowEdit));
        const WebAnswerSeen state = send("GET", "/_velk/state", "parvolan_ask=" + ask);
        return "parvolan_web=" + state.cookie("parvolan_web").value_or(QByteArray());
    }

    test::SettledTempDir dir;
    toolkit::Messenger messenger;
    toolkit::MethodChannel host{messenger.hostEnd(), QStringLiteral("parvolan_background_service")};
    std::unique_ptr<AppServices> services;
    QStringList asks;
    quint16 port = 0;
};

// The host's name for this computer reaches the waiting page, the storage box and the
// application's storage answer; its disk figures and network come with it.
TEST_F(WebRoutesTest, TheServerNamesThisComputerAndItsStorageAsTheHostDoes) {
    QByteArray waiting;
    const QByteArray token = admit(&waiting);
    EXPECT_TRUE(waiting.contains("Waiting for " + kDeviceName.toUtf8() + " to allow this browser")) << waiting.constData();

    const QJsonObject storage = send("GET", "/storage-info", token).json();
    EXPECT_EQ(storage.value(u"deviceName").toString(), kDeviceName);
    EXPECT_EQ(storage.value(u"totalFormatted").toString(), QStringLiteral("500.0 GB"));
    EXPECT_EQ(storage.value(u"freeFormatted").toString(), QStringLiteral("200.0 GB"));
    EXPECT_EQ(storage.value(u"percentUsed").toInt(), 60);
    EXPECT_EQ(storage.value(u"networkName").toString(), QStringLiteral("HomeNet"));

    const QJsonObject api = send("GET", "/api/storage", token).json();
    EXPECT_EQ(api.value(u"deviceName").toString(), kDeviceName);
    EXPECT_EQ(api.value(u"wifiSsid").toString(), QStringLiteral("HomeNet"));
    EXPECT_EQ(api.value(u"rootPath").toString(), ConfigService::basePath());

    // The connected browser is placed on that network, as the owner would say it.
    ASSERT_EQ(services->fileServer().currentConnectedBrowsers().size(), 1);
    EXPECT_EQ(services->fileServer().currentConnectedBrowsers().value(0).location, QStringLiteral("HomeNet"));
}

// Every route the packaged pages and the browser application name, in quotes or attributes.
QSet<QString> routesNamedBySources() {
    static const QRegularExpression named(QStringLiteral(R"re(["'`](/[A-Za-z_][A-Za-z0-9_./-]*))re"));
    QSet<QString> routes;
    QDirIterator it(QStringLiteral(PARVOLAN_WEB_SOURCES), {QStringLiteral("*.html"), QStringLiteral("*.js")},
                    QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(file.readAll());
        for (auto match = named.globalMatch(text); match.hasNext();)
            routes.insert(match.next().captured(1));
    }
    return routes;
}

TEST_F(WebRoutesTest, EveryRouteThePagesCallIsServed) {
    const QString root = ConfigService::basePath();
    const QString folder = root + QStringLiteral("/routes-") + QUuid::createUuid().toString(QUuid::Id128).left(8);
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/inner")));
    const QString text = folder + QStringLiteral("/notes.txt");
    const QString image = folder + QStringLiteral("/photo.png");
    for (const QString& path : {text, image}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("bytes");
    }
    const QByteArray token = admit();
    const auto at = [](const QString& path) { return QUrl::toPercentEncoding(path); };

    // The pages' calls with the query each needs; the method as the page sends it.
    struct Call {
        QByteArray method;
        QByteArray target;
    };
    const QList<Call> calls{
        {"GET", "/"},
        {"GET", "/browse?path=" + at(folder)},
        {"GET", "/desktop"},
        {"GET", "/logo"},
        {"GET", "/assets/web/browser.css"},
        {"GET", "/assets/web/browser.js"},
        {"GET", "/assets/web/access-guard.js"},
        {"GET", "/_velk/state"},
        {"GET", "/_velk/access"},
        {"POST", "/_velk/claim"},
        {"GET", "/storage-info"},
        {"GET", "/files?path=" + at(folder)},
        {"GET", "/recent-files"},
        {"GET", "/search-everywhere?query=notes"},
        {"GET", "/folder-size?path=" + at(folder)},
        {"GET", "/thumbnail?file=" + at(image)},
        {"GET", "/metadata?files=" + at(QStringLiteral("[\"%1\"]").arg(image))},
        {"GET", "/download?file=" + at(text)},
        {"GET", "/file?path=" + at(text)},
        {"POST", "/download-multiple"},
        {"GET", "/zip-progress?id=none"},
        {"GET", "/download-zip?id=none"},
        {"POST", "/api/rename"},
        {"POST", "/api/create-dir"},
        {"DELETE", "/api/delete"},
        {"GET", "/api/folders?path=" + at(folder)},
        {"POST", "/copy"},
        {"POST", "/api/move"},
        {"POST", "/upload-chunk"},
        {"POST", "/cleanup-chunks"},
        // The desktop page reaches the same routes below "/desktop/".
        {"GET", "/desktop/files?path=" + at(folder)},
        {"GET", "/desktop/storage-info"},
        // The browser application and what it reads.
        {"GET", "/app"},
        {"GET", "/app/"},
        {"GET", "/app/recent"},
        {"GET", "/app/files?path=" + at(folder)},
        {"GET", "/app/app.css"},
        {"GET", "/app/boot.js"},
        {"GET", "/app/main.js"},
        {"GET", "/app/sound.js"},
        // This computer's sound, heard in the application: a request that is no web socket's upgrade
        // is refused by the route itself, not left to the router.
        {"GET", "/peer-api/audio"},
        {"GET", "/api/storage"},
        // The devices connected to this computer, opened through it (none are connected here).
        {"GET", "/app/devices"},
        {"GET", "/app/device?id=none&path=%2F"},
        {"GET", "/peer-api/devices"},
        {"GET", "/peer-api/d/"},
        // Copies of this computer's files to those devices.
        {"GET", "/api/peer-targets"},
        {"GET", "/api/peer-folders?device=none&path=%2F"},
        {"POST", "/api/copy-to-peer"},
        {"GET", "/api/copy-to-peer/status?id=none"},
        // Asked by pages of other builds: the version, and what only a phone can do.
        {"GET", "/app-version"},
        {"GET", "/installed-apps"},
        {"POST", "/launch-app"},
        {"GET", "/screen-info"},
        {"POST", "/set-wallpaper?file=" + at(image)},
        // Computers nearby (announced over mDNS; no daemon runs here) and browser desktops' commands.
        {"GET", "/api/discovered-devices"},
        {"GET", "/commands?client=" + QByteArray(64, 'a')},
    };

    QSet<QString> listed;
    for (const Call& call : calls)
        listed.insert(QString::fromUtf8(call.target.split('?').value(0)));
    const QSet<QString> named = routesNamedBySources();
    ASSERT_TRUE(named.contains(QStringLiteral("/recent-files"))) << "the sources were not read";
    for (const QString& route : named)
        EXPECT_TRUE(listed.contains(route)) << route.toStdString() << " is called by a page but not walked here";

    for (const Call& call : calls) {
        SCOPED_TRACE((call.method + ' ' + call.target).toStdString());
        const WebAnswerSeen answer = send(call.method, call.target, token, call.method == "GET" ? QByteArray() : "{}");
        // The router's own answer when no route takes a request.
        EXPECT_FALSE(answer.status == 404 && answer.body == "Not Found");
        EXPECT_GT(answer.status, 0);
        EXPECT_LT(answer.status, 500) << answer.body.toStdString();
    }
}

// The packaged files as a browser names them: the path is decoded once where the request
// arrives, so an escape spells its character, a decoded step out of the folder is refused, and
// a path whose escapes do not decode reaches no route.
TEST_F(WebRoutesTest, AssetPathsAreDecodedOnceWhereTheRequestArrives) {
    const QByteArray token = admit();
    const std::pair<const char*, int> cases[] = {
        {"/assets/web/browser.js", 200},
        {"/assets/web/browser%2Ejs", 200},
        {"/assets/%2e%2e/pages/waiting.html", 404},
        {"/assets/web%5Cbrowser.js", 404},
        {"/assets/web/browser.js%00", 404},
        {"/assets/web/browser%252Ejs", 404}, // decoded once: "%2E" is part of the name
        {"/assets/%ff%fe/browser.js", 400},  // escapes that spell no UTF-8
        {"/assets/web/browser%zzjs", 400},
        {"/assets/web/browser.js%2", 400},
    };
    for (const auto& [target, status] : cases)
        EXPECT_EQ(send("GET", target, token).status, status) << target;
}

} // namespace
