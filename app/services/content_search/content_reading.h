#pragma once

#include "app/services/content_search/ask_command.h"
#include "app/services/content_search/content_results.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>

namespace parvolan {

// What the content reader implements for the index worker: one file in, its pieces of text out.
// It is called on the worker's own thread and may block there.
class ContentReading {
public:
    // Asked between the steps of a long file (video batches, PDF pages): false stops reading,
    // the reader then throws ReaderPaused.
    using KeepGoing = std::function<bool()>;

    virtual ~ContentReading() = default;

    // Nothing: this reader does not handle the file (it is then marked read without content);
    // an empty list: handled, no text. `kind` is the index's kind of the file, `size` its size
    // on record. Any other failure (vanished, unreadable, malformed) is thrown.
    virtual std::optional<QList<ContentChunk>> read(const QString& path, AskKind kind, qint64 size,
                                                    const KeepGoing& keepGoing) = 0;

    // The speech heard in an audio file or a video's sound track, asked only while hearing is
    // on; a reader that cannot hear answers no speech. Throws ReaderPaused, and AskHearingFailed
    // when the transcriber gave nothing (the file is then tried again later).
    virtual QList<ContentChunk> hear(const QString& path, const KeepGoing& keepGoing) {
        Q_UNUSED(path);
        Q_UNUSED(keepGoing);
        return {};
    }
};

// The recogniser for photos, scanned pages or frames is not ready yet: the file waits.
class ReaderNotReady : public std::runtime_error {
public:
    ReaderNotReady()
        : std::runtime_error("the picture reader is not ready") {}
};

// Reading stopped between two steps because the worker no longer wanted to go on: the file
// stays pending and nothing of it is kept.
class ReaderPaused : public std::runtime_error {
public:
    ReaderPaused()
        : std::runtime_error("reading paused") {}
};

// The transcriber gave no words for a window of sound (it failed or is off): the file stays
// waiting and nothing of its speech is kept.
class AskHearingFailed : public std::runtime_error {
public:
    AskHearingFailed()
        : std::runtime_error("no transcript for the sound") {}
};

} // namespace parvolan
