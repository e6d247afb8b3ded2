#pragma once

#include <QImage>
#include <QStringList>

namespace parvolan {

// The picture that follows the pointer while files are dragged out: a card for the first item
// with its name and its look (a small copy of a picture, the desktop's icon for its type, else a
// drawn page or folder), with the cards of the others stacked behind it and their count. It
// must show the item on a desktop without an icon theme too, where a theme icon draws nothing.
class DragPicture {
public:
    static constexpr int kWidth = 220;
    static constexpr int kHeight = 60;
    // Where the pointer holds the card, from its top left.
    static constexpr int kHotX = 30;
    static constexpr int kHotY = 30;

    static QImage of(const QStringList& paths);
};

} // namespace parvolan
