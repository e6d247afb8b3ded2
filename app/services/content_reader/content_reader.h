#pragma once

#include "app/core/async/task.h"
#include "app/services/content_reader/reader_chunk.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace parvolan {

// What the index classified a file as; the same kinds in the same order as the index keeps.
enum class ReaderKind { any, photo, video, audio, pdf, document, code, archive };

// Turns one file into the pieces of text the content index stores for it. Plain text and
// office documents are read here; photos, videos and PDFs go to the host's reader on
// "parvolan/reader", which recognises printed text and reads page text. The indexer makes one
// and calls read for one file at a time, from its own thread: every answer resumes there.
class ContentReader {
public:
    static constexpr qint64 kMaxPhotoBytes = 50'331'648;
    static constexpr qint64 kMaxOfficeBytes = 67'108'864;
    static constexpr qint64 kPlainHeadBytes = 262'144;
    static constexpr int kPdfPages = 400;
    static constexpr int kFramesPerBatch = 6;
    static constexpr int kFrameEveryMs = 4000;
    static constexpr int kMaxFrames = 40;

    // Asks the host's reader: the answer's map; an empty map when it answered an error;
    // nothing when nothing answers (no host reader here).
    using HostCall = std::function<Task<std::optional<QVariantMap>>(QString method, QVariantMap arguments)>;
    // Whether the indexer still wants the video being read.
    using KeepGoing = std::function<Task<bool>()>;

    // Calls the host through the library's channels.
    ContentReader();
    explicit ContentReader(HostCall host);

    // The file's chunks; an empty list for a file read that holds no text; nothing for a file
    // this reader does not read. Throws ReaderNotReady, ReaderPaused, and FileSystemException
    // when a text or office file cannot be read.
    Task<std::optional<ReaderChunks>> read(QString path, ReaderKind kind, qint64 size, KeepGoing keepGoing) const;

    // The chunks of the start of a text file, in whatever encoding it is stored. `truncated`:
    // the bytes stop before the file does, so a character cut at the end is dropped.
    static ReaderChunks plain(const QByteArray& bytes, bool truncated = false);
    // The first kPlainHeadBytes of a regular file, and whether the file goes on past them.
    struct Head {
        QByteArray bytes;
        bool truncated = false;
    };
    static Head head(const QString& path);
    // A whole office file, at most kMaxOfficeBytes.
    static QByteArray whole(const QString& path);

    // The host's reader over the library's channels, answering on the caller's thread.
    static Task<std::optional<QVariantMap>> callHost(QString method, QVariantMap arguments);

private:
    HostCall m_host;
};

} // namespace parvolan
