#pragma once

#include <QImage>
#include <QStringList>

namespace parvolan {

// The picture that follows the pointer while files are dragged out: a square look of each item
// (the desktop's icon for its type, a small copy of a picture where the desktop has no icon for
// it, else a drawn page or folder), stacked a few pixels apart, the first on top. It must show
// the items on a desktop without an icon theme too, where a theme icon draws nothing.
class DragPicture {
public:
    // Side of each item's look, and how far each next one lies right and down (from the fifth
    // on they lie on one another).
    static constexpr int kSide = 64;
    static constexpr int kStep = 4;
    static constexpr int kMaxStacked = 5;
    // Where the pointer holds the picture, from its top left.
    static constexpr int kHotX = kSide / 2;
    static constexpr int kHotY = kSide / 2;

    static QImage of(const QStringList& paths);
};

} // namespace parvolan
