// The cast media server for timing against nginx (bench/cast_media_bench.sh): shares one file
// for a receiver on 127.0.0.1, prints "path <path>" and "port <n>" once it serves, and runs
// until killed.
//
//   cast_media_bench <file>
#include "app/services/cast/cast_media_server.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>
#include <exception>

using namespace parvolan;

namespace {

QCoro::Task<void> share(CastMediaServer& server, QString file) {
    try {
        const QUrl address = co_await server.share(QStringLiteral("video/mp4"), file, std::nullopt,
                                                   QFileInfo(file).fileName(), QHostAddress(QHostAddress::LocalHost));
        std::printf("path %s\nport %u\n", address.path(QUrl::FullyEncoded).toUtf8().constData(), unsigned(server.port()));
        std::fflush(stdout);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cast_media_bench: %s\n", e.what());
        QCoreApplication::exit(1);
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: cast_media_bench <file>\n");
        return 2;
    }
    CastMediaServer::Options options;
    options.address = QHostAddress::LocalHost;
    // Inside the benchmark's namespace there is only loopback; the address in the media address
    // is not used, the client asks 127.0.0.1 for its path.
    options.interfaces = [] { return QList<net::InterfaceAddress>{{QStringLiteral("bench"), QHostAddress("10.0.0.1")}}; };
    CastMediaServer server(options);
    auto shared = share(server, QString::fromLocal8Bit(argv[1]));
    return app.exec();
}
