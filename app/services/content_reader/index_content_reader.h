#pragma once

#include "app/services/content_reader/ask_hearing.h"
#include "app/services/content_reader/content_reader.h"
#include "app/services/content_search/content_reading.h"

namespace parvolan {

// The content reader as the index worker calls it: the index's kinds in, the index's pieces out.
// The reader keeps its own small types so its tests and the fuzzer need nothing of the index.
class IndexContentReader final : public ContentReading {
public:
    // Without `transcribe` nothing is heard; `host` is the host's hearing channel by default.
    explicit IndexContentReader(ContentReader reader = ContentReader(), AskHearing::Transcribe transcribe = {},
                                AskHearing::Host host = {});

    std::optional<QList<ContentChunk>> read(const QString& path, AskKind kind, qint64 size,
                                            const KeepGoing& keepGoing) override;
    QList<ContentChunk> hear(const QString& path, const KeepGoing& keepGoing) override;

    static ContentChunk chunkOf(const ReaderChunk& piece);

private:
    ContentReader m_reader;
    AskHearing::Transcribe m_transcribe;
    AskHearing::Host m_host;
};

} // namespace parvolan
