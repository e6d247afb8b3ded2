#pragma once

#include "host/screen/screen_sizing.h"

#include <QByteArray>

namespace parvolan::screen {

// One picture in planar 4:2:0 (Y, then U, then V, each row without padding): what the encoder
// takes and what a repeat sends again.
struct Picture {
    PictureSize size;
    QByteArray planes;

    bool isNull() const { return planes.isEmpty(); }
    int chromaWidth() const { return (size.width + 1) / 2; }
    int chromaHeight() const { return (size.height + 1) / 2; }
    qsizetype lumaBytes() const { return qsizetype(size.width) * size.height; }
    qsizetype chromaBytes() const { return qsizetype(chromaWidth()) * chromaHeight(); }
    static qsizetype bytesFor(PictureSize size) {
        return qsizetype(size.width) * size.height + 2 * qsizetype((size.width + 1) / 2) * ((size.height + 1) / 2);
    }
};

} // namespace parvolan::screen
