// Starts the root view with the desktop shell in a fresh window and, in the same process and the
// same way, a window with one plain rectangle, several times each; prints the median time from
// creating the window to its first frame for both. Then starts each once more in a process of
// its own and prints what that process holds in memory once the window is up and settled:
//   bench: shell start time: ours <x> ms, plain Qt Quick window <y> ms, ratio <x/y>
//   bench: shell start memory: ours <a> MiB resident, plain Qt Quick window <b> MiB
// The shell runs over the services of a real run (settings in a private folder), as the program
// makes them. Run under a display (scripts/bench uses Xvfb) or with QT_QPA_PLATFORM=offscreen.
#include "app/main/app_services.h"
#include "app/presentation/my_app.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int kRuns = 7;

// Milliseconds from making a window and its content to the first frame it shows.
double timeToFirstFrame(const std::function<std::unique_ptr<QObject>(QQuickWindow&)>& fill) {
    QElapsedTimer clock;
    clock.start();
    auto window = std::make_unique<QQuickWindow>();
    window->resize(1100, 720);
    const std::unique_ptr<QObject> content = fill(*window);
    QEventLoop loop;
    QObject::connect(window.get(), &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit);
    QTimer::singleShot(20'000, &loop, &QEventLoop::quit);
    window->show();
    loop.exec();
    const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    return ms;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double residentMiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

class PlainWindow : public QObject {
public:
    explicit PlainWindow(QQuickWindow& window) {
        QQmlComponent component(&m_engine);
        component.setData("import QtQuick\nRectangle { color: \"#f4f4f5\" }", QUrl());
        m_root.reset(qobject_cast<QQuickItem*>(component.create()));
        m_root->setParentItem(window.contentItem());
        m_root->setSize(window.size());
    }

private:
    QQmlEngine m_engine;
    std::unique_ptr<QQuickItem> m_root;
};

std::unique_ptr<QObject> plainWindow(QQuickWindow& window) {
    return std::make_unique<PlainWindow>(window);
}
std::unique_ptr<QObject> shellWindow(QQuickWindow& window) {
    return std::make_unique<parvolan::MyApp>(&window);
}

// In a process of its own: one window up, its first frame shown and a second of events run (what
// the start defers comes in then); prints the resident memory in MiB.
int printMemory(bool shell) {
    std::unique_ptr<parvolan::AppServices> services;
    if (shell)
        services = std::make_unique<parvolan::AppServices>(parvolan::AppServices::Options{.followDesktop = false});
    auto window = std::make_unique<QQuickWindow>();
    window->resize(1100, 720);
    const std::unique_ptr<QObject> content = shell ? shellWindow(*window) : plainWindow(*window);
    QEventLoop loop;
    QObject::connect(window.get(), &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit);
    QTimer::singleShot(20'000, &loop, &QEventLoop::quit);
    window->show();
    loop.exec();
    QTimer::singleShot(1'000, &loop, &QEventLoop::quit);
    loop.exec();
    std::printf("%.1f\n", residentMiB());
    return 0;
}

double memoryOf(const char* which) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--memory"), QString::fromLatin1(which)});
    if (!child.waitForFinished(60'000) || child.exitCode() != 0)
        return 0;
    return child.readAllStandardOutput().trimmed().toDouble();
}

} // namespace

int main(int argc, char** argv) {
    // The settings the shell reads come from a private folder, never the user's own.
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    QGuiApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() == 3 && arguments.at(1) == QLatin1String("--memory"))
        return printMemory(arguments.at(2) == QLatin1String("shell"));

    const parvolan::AppServices services(parvolan::AppServices::Options{.followDesktop = false});
    std::vector<double> shell;
    std::vector<double> plain;
    // Alternating runs share the machine's state evenly; the first run of each warms caches.
    for (int run = 0; run < kRuns; ++run) {
        plain.push_back(timeToFirstFrame(plainWindow));
        shell.push_back(timeToFirstFrame(shellWindow));
    }
    const double ours = median(shell);
    const double reference = median(plain);
    std::printf("bench: shell start time: ours %.1f ms, plain Qt Quick window %.1f ms, ratio %.2f\n", ours, reference,
                ours / reference);
    std::printf("bench: shell start memory: ours %.1f MiB resident, plain Qt Quick window %.1f MiB\n",
                memoryOf("shell"), memoryOf("plain"));
    return 0;
}
