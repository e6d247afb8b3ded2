#pragma once

#include "host/screen/screen_source.h"

#include <xcb/xcb.h>
#include <xcb/shm.h>

namespace parvolan::screen {

// The X server's root window read through a shared memory segment: the server writes the
// pixels straight into our memory, with no copy through the socket; the pointer is drawn over
// them, so the watcher sees where it is. Its own connection, used only on the thread that reads.
class X11ScreenSource : public ScreenSource {
public:
    // `display` empty: the session's ($DISPLAY).
    explicit X11ScreenSource(QByteArray display = {});
    ~X11ScreenSource() override;

    std::optional<QString> open() override;
    std::optional<Pixels> read() override;

private:
    bool attach(PictureSize size);
    void detach();
    void drawPointer(PictureSize size);

    QByteArray m_display;
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = 0;
    // The pointer is not part of the root window's pixels: it is drawn in from its own image.
    bool m_pointerImages = false;
    xcb_shm_seg_t m_segment = 0;
    int m_shmId = -1;
    uchar* m_memory = nullptr;
    PictureSize m_size;
};

} // namespace parvolan::screen
