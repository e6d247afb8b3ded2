// The office readers on any bytes: whatever the container or its XML holds, every piece is at
// most one piece long, a slide's number is positive, and nothing past the bounds is gathered.

#include "app/services/content_reader/office_text.h"
#include "app/services/content_reader/text_pieces.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace parvolan;

namespace {

void check(const ReaderChunks& chunks) {
    qsizetype total = 0;
    for (const ReaderChunk& chunk : chunks) {
        if (chunk.text.isEmpty() || chunk.text.size() > TextPieces::kPieceLength || chunk.at)
            std::abort();
        if (chunk.page && *chunk.page < 0)
            std::abort();
        total += chunk.text.size();
    }
    // A slide's pieces can end past the gathered text by at most one slide's gathering.
    if (total > 2 * TextPieces::kGatherLimit + TextPieces::kPieceLength)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    check(OfficeText::docx(bytes));
    check(OfficeText::xlsx(bytes));
    check(OfficeText::pptx(bytes));
    return 0;
}
