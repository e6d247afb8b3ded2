#pragma once

#include <QList>
#include <QString>

#include <optional>
#include <stdexcept>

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

// The host's recogniser is not ready yet: the file is to be read another time.
class ReaderNotReady : public std::runtime_error {
public:
    ReaderNotReady()
        : std::runtime_error("ReaderNotReady") {}
};

// The indexer no longer wanted to go on between two batches of a video's frames; what was read
// of it is dropped, so the video is read whole another time.
class ReaderPaused : public std::runtime_error {
public:
    ReaderPaused()
        : std::runtime_error("ReaderPaused") {}
};

} // namespace parvolan
