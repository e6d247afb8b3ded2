// Starts the root view with the desktop shell in a fresh window and, in the same process and the
// same way, a window with one plain rectangle, several times each; prints the median time from
// creating the window to its first frame for both, and the process's resident memory after the
// shell's runs:
//   bench: shell start time: ours <x> ms, plain Qt Quick window <y> ms, ratio <x/y>
//   bench: shell start memory: <rss> MiB resident
// Run under a display (scripts/bench uses Xvfb) or with QT_QPA_PLATFORM=offscreen.
#include "app/presentation/my_app.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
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

} // namespace

int main(int argc, char** argv) {
    // The settings the shell reads come from a private folder, never the user's own.
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    QGuiApplication app(argc, argv);

    std::vector<double> shell;
    std::vector<double> plain;
    // Alternating runs share the machine's state evenly; the first run of each warms caches.
    for (int run = 0; run < kRuns; ++run) {
        plain.push_back(timeToFirstFrame([](QQuickWindow& window) { return std::make_unique<PlainWindow>(window); }));
        shell.push_back(timeToFirstFrame([](QQuickWindow& window) {
            return std::unique_ptr<QObject>(std::make_unique<parvolan::MyApp>(&window));
        }));
    }
    const double ours = median(shell);
    const double reference = median(plain);
    std::printf("bench: shell start time: ours %.1f ms, plain Qt Quick window %.1f ms, ratio %.2f\n", ours, reference,
                ours / reference);
    std::printf("bench: shell start memory: %.1f MiB resident\n", residentMiB());
    return 0;
}
