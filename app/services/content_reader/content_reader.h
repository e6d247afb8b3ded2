#pragma once

#include "app/services/content_reader/reader_chunk.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <optional>

namespace parvolan {

// What the index classified a file as; the same kinds in the same order as the index keeps.
enum class ReaderKind { any, photo, video, audio, pdf, document, code, archive };

// Turns one file into the pieces of text the content index stores for it. Plain text and
// office documents are read here; photos, videos and PDFs go to the host's reader on
// "parvolan/reader", which recognises printed text and reads page text. The indexer makes one
// and calls read for one file at a time on its own thread, which read blocks: never call it on
// the interface thread, where the host's answers arrive.
class ContentReader {
public:
    static constexpr qint64 kMaxPhotoBytes = 50'331'648;
    static constexpr qint64 kMaxOfficeBytes = 67'108'864;
    static constexpr qint64 kPlainHeadBytes = 262'144;
    static constexpr int kPdfPages = 400;
    static constexpr int kFramesPerBatch = 6;
    static constexpr int kFrameEveryMs = 4000;
    static constexpr int kMaxFrames = 40;

    // The longest a host call is waited for: a batch of frames or the scanned pages of a PDF
    // take seconds to a minute or two; a host that takes longer has stopped answering.
    static constexpr std::chrono::milliseconds kHostWait = std::chrono::minutes(5);

    // Asks the host's reader: the answer's map; an empty map when it answered an error;
    // nothing when nothing answers (no host reader here, or none in time).
    using HostCall = std::function<std::optional<QVariantMap>(const QString& method, const QVariantMap& arguments)>;
    // Whether the indexer still wants the video being read.
    using KeepGoing = std::function<bool()>;

    // Calls the host through the library's channels.
    ContentReader();
    explicit ContentReader(HostCall host);

    // The file's chunks; an empty list for a file read that holds no text; nothing for a file
    // this reader does not read. Throws ReaderNotReady, ReaderPaused (also when the calling
    // thread is asked to stop while the host works), and FileSystemException when a text or
    // office file cannot be read.
    std::optional<ReaderChunks> read(const QString& path, ReaderKind kind, qint64 size, const KeepGoing& keepGoing) const;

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

    // The host's reader over the library's channels, waited for on the calling thread. Throws
    // ReaderPaused when the thread is asked to stop while it waits.
    static std::optional<QVariantMap> callHost(const QString& method, const QVariantMap& arguments,
                                               std::chrono::milliseconds wait = kHostWait);
    // The same on any of the host's channels: its answer as it came (null included); an error
    // answer gives an invalid value; nothing when nothing answers in time.
    static std::optional<QVariant> callChannel(const QString& channel, const QString& method, const QVariantMap& arguments,
                                               std::chrono::milliseconds wait = kHostWait);

private:
    HostCall m_host;
};

} // namespace parvolan
