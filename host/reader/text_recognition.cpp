#include "host/reader/text_recognition.h"

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <omp.h>

#include <map>
#include <memory>

namespace parvolan {

namespace {

// Lines the engine is less sure of than this are mostly shapes of a photo taken for letters.
constexpr float kLowestConfidence = 45.0f;

// Tesseract's own names for the languages the library asks for.
QByteArray engineLanguages(const QStringList& languages) {
    QByteArrayList names;
    for (const QString& tag : languages) {
        const QString language = tag.section(QLatin1Char('-'), 0, 0).toLower();
        if (language == QLatin1String("en"))
            names.append("eng");
        else if (language == QLatin1String("ar"))
            names.append("ara");
        else
            return {};
    }
    return names.join('+');
}

// Loading a language's data costs more than recognising a frame, so each worker thread keeps
// an engine per language list for its whole life.
tesseract::TessBaseAPI* engine(const QByteArray& languages) {
    thread_local std::map<QByteArray, std::unique_ptr<tesseract::TessBaseAPI>> engines;
    auto found = engines.find(languages);
    if (found != engines.end())
        return found->second.get();
    auto made = std::make_unique<tesseract::TessBaseAPI>();
    // The engine's warnings about guessed resolutions would fill the host's log for every photo.
    made->SetVariable("debug_file", "/dev/null");
    if (made->Init(nullptr, languages.constData(), tesseract::OEM_LSTM_ONLY) != 0)
        made.reset();
    return engines.emplace(languages, std::move(made)).first->second.get();
}

} // namespace

bool TextRecognition::available(const QStringList& languages) {
    const QByteArray names = engineLanguages(languages);
    return !names.isEmpty() && engine(names);
}

QString TextRecognition::words(const QImage& picture, const QStringList& languages) {
    const QByteArray names = engineLanguages(languages);
    if (picture.isNull() || names.isEmpty())
        return {};
    tesseract::TessBaseAPI* const api = engine(names);
    if (!api)
        return {};
    // The engine's parallel parts spend more time waking threads than they save on pictures
    // this size, and the reader runs beside the person's own work: one thread per request.
    omp_set_num_threads(1);
    const QImage gray = picture.convertToFormat(QImage::Format_Grayscale8);
    api->SetPageSegMode(tesseract::PSM_AUTO);
    api->SetImage(gray.constBits(), gray.width(), gray.height(), 1, int(gray.bytesPerLine()));
    api->SetSourceResolution(150);
    QStringList lines;
    if (api->Recognize(nullptr) == 0) {
        std::unique_ptr<tesseract::ResultIterator> line(api->GetIterator());
        if (line) {
            do {
                if (line->Confidence(tesseract::RIL_TEXTLINE) < kLowestConfidence)
                    continue;
                std::unique_ptr<char[]> text(line->GetUTF8Text(tesseract::RIL_TEXTLINE));
                const QString trimmed = text ? QString::fromUtf8(text.get()).trimmed() : QString();
                if (!trimmed.isEmpty())
                    lines.append(trimmed);
            } while (line->Next(tesseract::RIL_TEXTLINE));
        }
    }
    api->Clear();
    return lines.join(QLatin1Char('\n'));
}

} // namespace parvolan
