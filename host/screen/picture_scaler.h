#pragma once

#include "host/screen/screen_picture.h"

struct SwsContext;

namespace parvolan::screen {

// Turns the screen's 32-bit pixels (blue, green, red, unused) into the encoder's 4:2:0 picture of
// another size, with one scaler kept while the sizes stay.
class PictureScaler {
public:
    PictureScaler() = default;
    ~PictureScaler();
    PictureScaler(const PictureScaler&) = delete;
    PictureScaler& operator=(const PictureScaler&) = delete;

    // False when the scaler cannot be made for these sizes.
    bool scale(const uchar* pixels, int stride, PictureSize from, PictureSize to, Picture& into);

private:
    SwsContext* m_context = nullptr;
    PictureSize m_from;
    PictureSize m_to;
};

} // namespace parvolan::screen
