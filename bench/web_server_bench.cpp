// The web file server as browsers meet it, for timing against nginx (scripts/bench): every
// feature the application gives it, serving $HOME on 127.0.0.1 and a free port, plain HTTP. The
// owner's part is played by the program itself: every browser that asks is allowed to edit, so
// a client gets its token by asking once. Prints "port <n>" once it listens; runs until killed.
//
//   HOME=<folder> web_server_bench <journal-folder>

#include "app/core/async/detached.h"
#include "app/core/store/settings_store.h"
#include "app/services/file_server/file_server_service.h"
#include "app/services/file_server/web_download_feature.h"
#include "app/services/file_server/web_file_ops_feature.h"
#include "app/services/file_server/web_files_feature.h"
#include "app/services/file_server/web_pages_feature.h"
#include "app/services/file_server/web_uploads_feature.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

using namespace parvolan;

namespace {

Task<void> start(FileServerService* server) {
    const std::optional<QString> url = co_await server->startServer();
    if (!url) {
        std::fputs("the server did not start\n", stderr);
        QCoreApplication::exit(1);
        co_return;
    }
    std::printf("port %d\n", server->port());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("usage: HOME=<folder> web_server_bench <journal-folder>\n", stderr);
        return 2;
    }
    SettingsStore store(QDir(QString::fromLocal8Bit(argv[1])).filePath(QStringLiteral("settings.json")));
    FileServerOptions options;
    options.address = QHostAddress::LocalHost;
    options.port = 0;
    options.store = &store;
    // The server names itself by a network address and refuses to start on loopback alone; it
    // still listens on loopback only, so this documentation address is never reached.
    options.interfaces = [] { return NetworkInterfaceAddresses{{QStringLiteral("eth0"), QStringLiteral("192.0.2.1")}}; };
    FileServerHooks hooks;
    hooks.askBrowser = [](WebAccessAsk) -> Task<std::optional<WebAccessDecision>> { co_return WebAccessDecision::allowEdit; };
    FileServerService server(options, hooks, nullptr);
    server.addFeature(std::make_shared<WebPagesFeature>());
    server.addFeature(std::make_shared<WebFilesFeature>());
    server.addFeature(std::make_shared<WebDownloadFeature>());
    server.addFeature(std::make_shared<WebFileOpsFeature>());
    WebUploadsOptions uploads;
    uploads.journal = QString::fromLocal8Bit(argv[1]);
    server.addFeature(std::make_shared<WebUploadsFeature>(std::make_shared<WebUploads>(uploads)));
    startDetached(start(&server), QStringLiteral("web_server_bench"));
    return app.exec();
}
