#pragma once

#include <QStringList>

namespace parvolan {

// The typefaces the interface is drawn in ship inside the program: the text face in four weights,
// its monospaced sister for code, and the icon font in its outlined and filled forms. A system
// without them would draw icons as empty boxes and text in whatever sans-serif it has.
class VelkFonts {
public:
    // Registers every shipped face with the font database and makes the text face the
    // application's default; later calls do nothing. Returns the families that failed to load.
    static QStringList load();
};

} // namespace parvolan
