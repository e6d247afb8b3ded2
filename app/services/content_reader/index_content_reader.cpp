/*
 * Bridges the index and the content reader: a file's kind is cast on the way in, the reader does
 * the blocking work, and its chunks are converted one by one on the way out. Hearing takes a
 * separate path, through an AskHearing built for each call from the stored callbacks.
 */
#include "app/services/content_reader/index_content_reader.h"

namespace parvolan {

// Both lists are the index's kinds in the index's order; a kind added to one and not the other
// would read a file as something else.
static_assert(static_cast<int>(ReaderKind::archive) == static_cast<int>(AskKind::archive));
static_assert(static_cast<int>(ReaderKind::archive) + 1 == askKindCount);

// An empty host is replaced here, so hear passes m_host on without a check; an empty transcribe
// stays empty and makes hear return no chunks.
IndexContentReader::IndexContentReader(ContentReader reader, AskHearing::Transcribe transcribe, AskHearing::Host host)
    : m_reader(std::move(reader))
    , m_transcribe(std::move(transcribe))
    , m_host(host ? std::move(host) : AskHearing::Host(&AskHearing::callHost)) {}

QList<ContentChunk> IndexContentReader::hear(const QString& path, const KeepGoing& keepGoing) {
    if (!m_transcribe)
        return {};
    return AskHearing(m_host, m_transcribe, keepGoing).hear(path);
}

ContentChunk IndexContentReader::chunkOf(const ReaderChunk& piece) {
    ContentChunk chunk;
    // Mapped case by case rather than cast, so the two source enums need not share an order as the
    // kinds must.
    switch (piece.source) {
    case ReaderSource::text:
        chunk.source = ContentSource::text;
        break;
    case ReaderSource::page:
        chunk.source = ContentSource::page;
        break;
    case ReaderSource::ocr:
        chunk.source = ContentSource::ocr;
        break;
    case ReaderSource::label:
        chunk.source = ContentSource::label;
        break;
    }
    chunk.text = piece.text;
    chunk.at = piece.at;
    chunk.page = piece.page;
    return chunk;
}

std::optional<QList<ContentChunk>> IndexContentReader::read(const QString& path, AskKind kind, qint64 size,
                                                            const KeepGoing& keepGoing) {
    const std::optional<ReaderChunks> pieces = m_reader.read(path, static_cast<ReaderKind>(kind), size, keepGoing);
    // Passed on as nothing, since an empty list would mean the file was read and holds no text.
    if (!pieces)
        return std::nullopt;
    QList<ContentChunk> chunks;
    chunks.reserve(pieces->size());
    for (const ReaderChunk& piece : *pieces)
        chunks.append(chunkOf(piece));
    return chunks;
}

} // namespace parvolan
