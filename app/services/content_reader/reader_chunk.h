#pragma once

// The index worker's interface holds ReaderNotReady and ReaderPaused, which this reader throws.
#include "app/services/content_search/content_reading.h"

#include <QList>
#include <QString>

#include <optional>

namespace parvolan {

// Where a piece of a file's text came from: its plain text, a page or slide, text recognised in
// a picture, or a picture's labels. The content index keeps it beside the text.
enum class ReaderSource { text, page, ocr, label };

// One piece of text the content index stores for a file.
struct ReaderChunk {
    QString text;
    ReaderSource source = ReaderSource::text;
    // Milliseconds into a video, for text seen on one of its frames.
    std::optional<qint64> at;
    // The 1-based page of a PDF or slide of a presentation.
    std::optional<int> page;

    friend bool operator==(const ReaderChunk&, const ReaderChunk&) = default;
};

using ReaderChunks = QList<ReaderChunk>;

} // namespace parvolan
