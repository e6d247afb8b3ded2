// The host executable: starts Qt, creates the messenger that links it with the application
// library, loads the library and hands it its end of the link.
#include "toolkit/messenger.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLibrary>

#include <cstdio>

namespace {

using Entry = int (*)(parvolan::toolkit::BinaryMessenger*);

// The library sits beside the executable when installed and in the build tree's app folder
// during development.
Entry loadLibraryEntry(QLibrary& library) {
    const QStringList candidates = {
        QCoreApplication::applicationDirPath() + QStringLiteral("/../lib/libparvolan-app.so"),
        QStringLiteral(PARVOLAN_APP_BUILD_DIR "/libparvolan-app.so"),
        QStringLiteral("parvolan-app"),
    };
    for (const QString& candidate : candidates) {
        library.setFileName(candidate);
        if (library.load())
            return reinterpret_cast<Entry>(library.resolve("parvolan_main"));
    }
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Parvolan"));
    QGuiApplication::setOrganizationName(QStringLiteral("Parvolan"));

    parvolan::toolkit::Messenger messenger;

    QLibrary library;
    const Entry entry = loadLibraryEntry(library);
    if (!entry) {
        std::fprintf(stderr, "Parvolan: cannot load the application library: %s\n",
                     qPrintable(library.errorString()));
        return 1;
    }
    const int status = entry(&messenger.libraryEnd());
    if (status != 0)
        return status;
    return app.exec();
}
