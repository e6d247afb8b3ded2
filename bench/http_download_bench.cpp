// A TLS download server for timing the HTTP layer against another web server (scripts/bench).
// It serves one file (at every path) or the files of one folder through serveFile, on
// 127.0.0.1 and a free port, with a fresh self-signed RSA-2048 identity, and prints
// "port <n>" once it listens. It runs until killed.
//
//   http_download_bench <file-or-folder> [--identity-out <folder>]
//
// With --identity-out the key and certificate are also written there (key.pem, cert.pem), so
// the other server can present the very same certificate and the handshakes compare fairly.
#include "app/core/http/http_file.h"
#include "app/core/http/http_server.h"
#include "app/core/http/self_signed.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSslCertificate>
#include <QSslKey>

#include <cstdio>
#include <exception>

using namespace parvolan;

namespace {

QCoro::Task<void> serve(http::Request& request, http::Response& response, QString root, bool folder) {
    if (request.method() != "GET" && request.method() != "HEAD") {
        co_await response.send(405, "text/plain; charset=utf-8", "Method Not Allowed");
        co_return;
    }
    QString path = root;
    if (folder) {
        // Only names inside the folder: a cleaned path that climbs out of it is not served.
        const QString relative = QDir::cleanPath(request.path()).remove(0, 1);
        if (relative.startsWith(QLatin1String("..")) || relative.isEmpty()) {
            co_await response.send(404, "text/plain; charset=utf-8", "Not Found");
            co_return;
        }
        path = root + QLatin1Char('/') + relative;
        if (!QFileInfo(path).isFile()) {
            co_await response.send(404, "text/plain; charset=utf-8", "Not Found");
            co_return;
        }
    }
    co_await http::serveFile(request, response, path, "application/octet-stream");
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(bytes);
    return file.commit();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QString identityOut;
    if (const qsizetype at = args.indexOf(QStringLiteral("--identity-out")); at >= 0 && at + 1 < args.size()) {
        identityOut = args.at(at + 1);
        args.remove(at, 2);
    }
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: http_download_bench <file-or-folder> [--identity-out <folder>]\n");
        return 2;
    }
    const QFileInfo target(args.first());
    if (!target.exists()) {
        std::fprintf(stderr, "http_download_bench: %s does not exist\n", qPrintable(target.filePath()));
        return 2;
    }
    const bool folder = target.isDir();
    const QString root = target.absoluteFilePath();

    // Made before the event loop runs, so the slow key generation blocks nothing that waits.
    SelfSignedIdentity identity;
    try {
        identity = makeSelfSignedIdentity({QStringLiteral("127.0.0.1"), 2048, 30, "1"});
    } catch (const std::exception& error) {
        std::fprintf(stderr, "http_download_bench: %s\n", error.what());
        return 1;
    }
    if (!identityOut.isEmpty() && (!writeFile(identityOut + QStringLiteral("/key.pem"), identity.keyPem) ||
                                   !writeFile(identityOut + QStringLiteral("/cert.pem"), identity.certPem))) {
        std::fprintf(stderr, "http_download_bench: cannot write the identity to %s\n", qPrintable(identityOut));
        return 1;
    }

    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(QSslCertificate(identity.certPem));
    tls.setPrivateKey(QSslKey(identity.keyPem, QSsl::Rsa));
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    tls.setProtocol(QSsl::TlsV1_2OrLater);

    http::ServerOptions options;
    options.address = QHostAddress(QHostAddress::LocalHost);
    options.port = 0;
    options.tls = tls;
    // The program's one TLS server, the device's peer server that other devices reach, speaks
    // through OpenSSL directly; the bench times that path.
    options.tlsEngine = http::ServerOptions::TlsEngine::openssl;
    http::Server server(options, [root, folder](http::Request& request, http::Response& response) {
        return serve(request, response, root, folder);
    });
    QString error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "http_download_bench: cannot listen: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("port %u\n", unsigned(server.serverPort()));
    std::fflush(stdout);
    return app.exec();
}
