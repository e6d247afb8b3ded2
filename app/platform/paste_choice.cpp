/*
 * Decides whether a paste takes a device's held items or the desktop clipboard's files, from the
 * clipboard's stamp and contents.
 */
#include "app/platform/paste_choice.h"

#include "app/platform/velk_pasteboard.h"

namespace parvolan {

PasteSource pasteSource(bool deviceHeld, std::optional<qint64> deviceStamp, std::optional<qint64> marker,
                        bool desktopHasFiles) {
    // With items held at stamp 7, a marker of 7 or none picks the device; a marker of 9 picks the
    // desktop if it has files, else the device again.
    if (deviceHeld && (!marker || marker == deviceStamp))
        return PasteSource::device;
    if (desktopHasFiles)
        return PasteSource::desktop;
    return deviceHeld ? PasteSource::device : PasteSource::nothing;
}

Task<PasteChoice> choosePaste(bool deviceHeld, std::optional<qint64> deviceStamp) {
    std::optional<qint64> marker;
    if (deviceHeld)
        marker = co_await VelkPasteboard::stamp();
    PasteChoice choice;
    choice.desktopFiles = co_await VelkPasteboard::readFiles();
    choice.source = pasteSource(deviceHeld, deviceStamp, marker, !choice.desktopFiles.isEmpty());
    co_return choice;
}

} // namespace parvolan
