#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

namespace parvolan {

// Printed text found in a picture, by Tesseract with its packaged language data. Blocks the
// calling thread for as long as recognition takes (a second or so for a page): workers only.
class TextRecognition {
public:
    // The recognised lines in reading order, joined by line feeds; the empty string when none
    // or when no data is installed for the languages. `languages` are tags as the library
    // names them ("en-US", "ar-SA"), the first one preferred.
    static QString words(const QImage& picture, const QStringList& languages);
    // Whether data for every one of `languages` is installed.
    static bool available(const QStringList& languages);
};

} // namespace parvolan
