// Runs the kit's Qt Quick Test cases in a private home over services of their own (the
// appearance is saved to their settings), with the toast slot on a hand-moved timer and a
// loopback listener that records every address the engine fetches.
#include "app/presentation/theme/velk_fonts.h"
#include "tests/app/presentation/kit/manual_kit_timer.h"
#include "tests/support/test_services.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHostAddress>
#include <QImage>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtQuickTest>

namespace {

// Answers every GET on loopback with a one-pixel picture and keeps the paths asked for, so a
// case can tell whether a text made the engine fetch anything.
class FetchWatch : public QObject {
    Q_OBJECT
    Q_PROPERTY(int port READ port CONSTANT)
    Q_PROPERTY(QStringList paths READ paths NOTIFY pathsChanged)
public:
    FetchWatch() {
        QImage pixel(1, 1, QImage::Format_RGB32);
        pixel.fill(Qt::white);
        QBuffer png(&m_pixel);
        png.open(QIODevice::WriteOnly);
        pixel.save(&png, "PNG");
        if (!m_server.listen(QHostAddress::LocalHost, 0))
            qWarning() << "FetchWatch: no loopback port:" << m_server.errorString();
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { answer(socket); });
        });
    }
    int port() const { return m_server.serverPort(); }
    QStringList paths() const { return m_paths; }

signals:
    void pathsChanged();

private:
    void answer(QTcpSocket* socket) {
        if (!socket->canReadLine())
            return;
        // The request line alone names the path; the rest of the head is not read.
        disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
        const QList<QByteArray> request = socket->readLine().trimmed().split(' ');
        m_paths << QString::fromUtf8(request.value(1));
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\nContent-Length: " +
                      QByteArray::number(m_pixel.size()) + "\r\n\r\n" + m_pixel);
        socket->disconnectFromHost();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        emit pathsChanged();
    }

    QTcpServer m_server;
    QByteArray m_pixel;
    QStringList m_paths;
};

class Setup : public QObject {
    Q_OBJECT
public slots:
    void applicationAvailable() {
        parvolan::VelkFonts::load();
        auto timer = std::make_unique<parvolan::test::ManualKitTimer>();
        m_timer = timer.get();
        m_services = std::make_unique<parvolan::test::TestServices>(
            parvolan::test::TestServices::Options{{}, std::move(timer), {}});
        m_fetches = std::make_unique<FetchWatch>();
    }
    void qmlEngineAvailable(QQmlEngine* engine) {
        engine->rootContext()->setContextProperty(QStringLiteral("testTimer"), m_timer);
        engine->rootContext()->setContextProperty(QStringLiteral("fetchWatch"), m_fetches.get());
    }
    void cleanupTestCase() {
        m_services.reset();
        m_fetches.reset();
    }

private:
    parvolan::test::ManualKitTimer* m_timer = nullptr;
    std::unique_ptr<FetchWatch> m_fetches;
    std::unique_ptr<parvolan::test::TestServices> m_services;
};

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir sandbox(QDir::tempPath() + QStringLiteral("/parvolan-kit-test-XXXXXX"));
    if (!sandbox.isValid())
        return 2;
    for (const auto& [variable, sub] : {std::pair{"HOME", "home"}, {"XDG_CONFIG_HOME", "home/.config"},
                                        {"XDG_DATA_HOME", "home/.local/share"},
                                        {"XDG_CACHE_HOME", "home/.cache"}, {"XDG_RUNTIME_DIR", "runtime"}}) {
        const QString path = sandbox.filePath(QString::fromLatin1(sub));
        QDir().mkpath(path);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv(variable, QFile::encodeName(path));
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    Setup setup;
    return quick_test_main_with_setup(argc, argv, "kit", KIT_QUICK_TEST_DIR, &setup);
}

#include "kit_quick_main.moc"
