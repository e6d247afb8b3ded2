#pragma once

#include "app/services/content_reader/reader_chunk.h"

#include <QByteArray>

namespace parvolan {

// The text of Word, Excel and PowerPoint documents of the Office Open XML kind, read from the
// XML parts of their ZIP container. The parts are parsed as a stream, a block at a time, and
// reading stops once a little more text than the reader keeps is gathered, so neither a huge
// part nor a ZIP bomb holds more than that in memory. A container that does not open, or
// lacks the part that holds the text, gives no chunks: the file is read and holds no text.
class OfficeText {
public:
    // Paragraphs of the body, blank ones dropped, one per line.
    static ReaderChunks docx(const QByteArray& bytes);
    // One line per row that holds text, its cells joined by " | ", sheets in name order.
    static ReaderChunks xlsx(const QByteArray& bytes);
    // Each slide's text, in slide order, as pieces that carry the slide's number.
    static ReaderChunks pptx(const QByteArray& bytes);
};

} // namespace parvolan
