/*
 * Decides whether a paste takes another device's items or the desktop's files.
 */
#include "app/services/files/device_clipboard.h"

namespace parvolan {

PasteSource pasteSource(bool deviceHeld, std::optional<qint64> deviceStamp, std::optional<qint64> marker,
                        bool desktopHasFiles) {
    // A set marker unlike the stamp lets desktop files win.
    if (deviceHeld && (!marker || marker == deviceStamp))
        return PasteSource::device;
    if (desktopHasFiles)
        return PasteSource::desktop;
    return deviceHeld ? PasteSource::device : PasteSource::nothing;
}

} // namespace parvolan
