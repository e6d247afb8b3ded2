#pragma once

#include <QString>
#include <QtGlobal>

namespace parvolan {

// A size as the window and the browser pages show it: decimal units ("1.5 MB" is 1,500,000
// bytes), as Linux file managers and disk tools count, so every place agrees to the last digit.
QString sizeText(qint64 bytes);

} // namespace parvolan
