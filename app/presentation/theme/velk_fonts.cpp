/*
 * Registers the .ttf files embedded in the program's resources and sets the application's default
 * font, once per process. Files that fail are logged and collected by file name, and the rest are
 * still tried.
 */
#include "app/presentation/theme/velk_fonts.h"

#include "app/core/log/logging_service.h"
#include "app/presentation/theme/velk_type.h"

#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>

namespace parvolan {

namespace {

const QString kVelkFontsTag = QStringLiteral("fonts");

QStringList loadOnce() {
    QStringList failed;
    const QDir folder(QStringLiteral(":/parvolan/fonts"));
    for (const QString& file : folder.entryList({QStringLiteral("*.ttf")}, QDir::Files, QDir::Name)) {
        if (QFontDatabase::addApplicationFont(folder.filePath(file)) < 0) {
            failed << file;
            LoggingService::warning(QStringLiteral("Could not load the font ") + file, kVelkFontsTag);
        }
    }
    // An empty folder gives the loop nothing to fail on, so it gets an entry of its own.
    if (folder.isEmpty())
        failed << QStringLiteral("(no fonts in the program)");
    // Done even after failures; Qt then substitutes another family.
    QFont text(VelkType::family);
    text.setPixelSize(15);
    QGuiApplication::setFont(text);
    return failed;
}

} // namespace

QStringList VelkFonts::load() {
    // Registering a face twice would list it twice; the list of failures is the first run's.
    static const QStringList failed = loadOnce();
    return failed;
}

} // namespace parvolan
