// The host executable: starts Qt, makes sure it is the user's only Parvolan, builds the host
// (main window, native features and their channels), loads the application library and hands
// it its end of the link.
#include "host/heap_policy.h"
#include "host/host_application.h"
#include "host/host_quit.h"
#include "host/main_window.h"
#include "host/native_log.h"
#include "host/render_loop_policy.h"
#include "host/single_instance.h"

#include <QCoreApplication>
#include <QApplication>
#include <QLibrary>

#include <cstdio>
#include <cstdlib>

#include <X11/Xlib.h>

namespace {

// The library sits in ../lib when installed and in the build tree's app folder during
// development.
parvolan::toolkit::LibraryEntry loadLibraryEntry(QLibrary& library) {
    const QStringList candidates = {
        QCoreApplication::applicationDirPath() + QStringLiteral("/../lib/libparvolan-app.so"),
        QStringLiteral(PARVOLAN_APP_BUILD_DIR "/libparvolan-app.so"),
    };
    for (const QString& candidate : candidates) {
        library.setFileName(candidate);
        if (library.load())
            return reinterpret_cast<parvolan::toolkit::LibraryEntry>(
                library.resolve(parvolan::toolkit::kLibraryEntrySymbol));
    }
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    // Before Qt starts its threads: the policy holds for every heap they make.
    parvolan::setLongRunHeapPolicy();
    // A widget application: the status item and its menu are widgets.
    QApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Parvolan"));
    QGuiApplication::setOrganizationName(QStringLiteral("Parvolan"));
    // The settings' About card shows it; the build takes it from the project's version.
    QGuiApplication::setApplicationVersion(QStringLiteral(PARVOLAN_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("parvolan"));
    // Closing the main window only hides it; the process ends through its quit action.
    QGuiApplication::setQuitOnLastWindowClosed(false);

    // A second start shows the running one's window and ends before it reads any settings.
    parvolan::SingleInstance instance;
    switch (instance.claim()) {
    case parvolan::SingleInstance::Claim::First:
        break;
    case parvolan::SingleInstance::Claim::HandedOver:
        return 0;
    case parvolan::SingleInstance::Claim::Failed:
        std::fprintf(stderr, "Parvolan: another Parvolan of this user runs but does not answer\n");
        return 1;
    }

    // Before the first window: how windows draw is chosen once for the run.
    if (parvolan::chooseRenderLoop())
        parvolan::velkLog(QStringLiteral("Parvolan: OpenGL draws in software here; every window draws on the interface thread"));

    QLibrary library;
    const parvolan::toolkit::LibraryEntry entry = loadLibraryEntry(library);
    if (!entry) {
        std::fprintf(stderr, "Parvolan: cannot load the application library: %s\n",
                     qPrintable(library.errorString()));
        return 1;
    }
    parvolan::HostApplication host(QCoreApplication::arguments(), entry);
    // Signals that arrive during the start already go through the orderly way out.
    parvolan::HostQuit quit(
        host.messenger().hostEnd(), [&host] { host.flushSettings(); }, [](int status) { QCoreApplication::exit(status); });
    quit.watchTerminationSignals();
    host.setQuitRequest([&quit] { quit.request(); });
    if (const int status = host.start(); status != 0)
        return status;
    instance.setOnReopen([&host] { host.reopen(); });
    // Qt's X11 connection calls exit() when the X server goes away (the session ended under
    // us). exit() would destroy the statics that the library's worker threads are still using,
    // which corrupts the heap; the process ends at once instead, as the way out below does.
    // Registered last, so it runs before any destructor of what the start made.
    std::atexit([] {
        parvolan::flushNativeLog();
        std::fflush(nullptr);
        std::_Exit(1);
    });
    // Xlib's own handler for a lost X server, which Qt's calls, also ends in exit(), on whichever
    // thread noticed first (the render thread draws through Xlib): two threads running exit() at
    // once tear the statics down under each other. The process ends at once from there too.
    XSetIOErrorHandler([](Display*) -> int {
        std::fprintf(stderr, "Parvolan: the X server went away\n");
        parvolan::flushNativeLog();
        std::fflush(nullptr);
        std::_Exit(1);
    });
    const int status = app.exec();
    // The way out has run: the library stopped, settings are written. The host has no tear-down
    // path (its objects and the library's live for the whole run and refer to each other), so the
    // process ends here once the last log lines are in the file.
    parvolan::flushNativeLog();
    std::fflush(nullptr);
    std::_Exit(status);
}
