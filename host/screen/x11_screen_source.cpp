/*
 * Captures an X screen into a shared memory segment and blends the pointer's image over it. A
 * successful open comes first: it settles the connection, the root window and whether pointer
 * images can be had, and until then read returns nothing. Each read asks the root's size, has
 * attach replace the segment when that size changed, lets the server fill it and leaves the
 * pointer to drawPointer. One segment serves every frame of the same size, so a read overwrites
 * the frame before it.
 */
#include "host/screen/x11_screen_source.h"

#include <xcb/xfixes.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdlib>

namespace parvolan::screen {

X11ScreenSource::X11ScreenSource(QByteArray display) : m_display(std::move(display)) {}

// detach goes first because it still sends a request on the connection.
X11ScreenSource::~X11ScreenSource() {
    detach();
    if (m_connection)
        xcb_disconnect(m_connection);
}

std::optional<QString> X11ScreenSource::open() {
    if (m_connection)
        return std::nullopt;
    const QByteArray name = m_display.isEmpty() ? qgetenv("DISPLAY") : m_display;
    if (name.isEmpty())
        return kNoScreenToShare;
    int screenNumber = 0;
    // xcb_connect returns a connection object even when it fails, so the error is asked for
    // separately and the failed object still has to be disconnected.
    xcb_connection_t* connection = xcb_connect(name.constData(), &screenNumber);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return kNoScreenToShare;
    }
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(connection, &xcb_shm_id);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    // Later code counts four bytes for each pixel, so a shallower root, such as a 16-bit one, is
    // refused. The members are set only after these checks, so open can be tried again after a
    // failure.
    if (!shm || !shm->present || !screens.rem || screens.data->root_depth < 24) {
        xcb_disconnect(connection);
        return kNoScreenToShare;
    }
    m_connection = connection;
    m_root = screens.data->root;
    const xcb_query_extension_reply_t* fixes = xcb_get_extension_data(connection, &xcb_xfixes_id);
    if (fixes && fixes->present) {
        // The extension answers only a client that said which version it speaks.
        xcb_xfixes_query_version_reply_t* version = xcb_xfixes_query_version_reply(
            connection, xcb_xfixes_query_version(connection, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION), nullptr);
        m_pointerImages = version && version->major_version >= 1;
        std::free(version);
    }
    return std::nullopt;
}

std::optional<ScreenSource::Pixels> X11ScreenSource::read() {
    if (!m_connection)
        return std::nullopt;
    // The root's size is asked at every read, so a screen that changes size is followed.
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, m_root), nullptr);
    if (!geometry)
        return std::nullopt;
    const PictureSize size{geometry->width, geometry->height};
    std::free(geometry);
    // A failed attach leaves m_memory null, so the next read tries again even if the size is the
    // same.
    if ((size != m_size || !m_memory) && !attach(size))
        return std::nullopt;
    // The reply only describes the image; the pixels themselves land in the segment, from offset
    // 0.
    xcb_shm_get_image_reply_t* image = xcb_shm_get_image_reply(
        m_connection,
        xcb_shm_get_image(m_connection, m_root, 0, 0, uint16_t(size.width), uint16_t(size.height), ~0u,
                          XCB_IMAGE_FORMAT_Z_PIXMAP, m_segment, 0),
        nullptr);
    if (!image)
        return std::nullopt;
    std::free(image);
    drawPointer(size);
    return Pixels{m_memory, size.width * 4, size};
}

bool X11ScreenSource::attach(PictureSize size) {
    detach();
    // Widened before multiplying: 1920 by 1080 needs 8294400 bytes, but two 16-bit sides can pass
    // what an int holds.
    const size_t bytes = size_t(size.width) * size_t(size.height) * 4;
    m_shmId = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (m_shmId < 0)
        return false;
    void* memory = shmat(m_shmId, nullptr, 0);
    if (memory == reinterpret_cast<void*>(-1)) {
        // Nothing has marked the segment for removal yet, so without this it would outlive the
        // process.
        shmctl(m_shmId, IPC_RMID, nullptr);
        m_shmId = -1;
        return false;
    }
    m_memory = static_cast<uchar*>(memory);
    m_segment = xcb_generate_id(m_connection);
    xcb_generic_error_t* error =
        xcb_request_check(m_connection, xcb_shm_attach_checked(m_connection, m_segment, uint32_t(m_shmId), 0));
    // Marked for removal at once: the segment goes when both we and the server let it go, even
    // if this process dies.
    shmctl(m_shmId, IPC_RMID, nullptr);
    // A server that cannot reach this memory, for instance one on another computer, refuses here.
    // With m_segment back at 0, a later detach does not name a segment the server never took.
    if (error) {
        std::free(error);
        shmdt(m_memory);
        m_memory = nullptr;
        m_shmId = -1;
        m_segment = 0;
        return false;
    }
    m_size = size;
    return true;
}

void X11ScreenSource::drawPointer(PictureSize size) {
    if (!m_pointerImages)
        return;
    xcb_xfixes_get_cursor_image_reply_t* pointer =
        xcb_xfixes_get_cursor_image_reply(m_connection, xcb_xfixes_get_cursor_image(m_connection), nullptr);
    if (!pointer)
        return;
    const uint32_t* image = xcb_xfixes_get_cursor_image_cursor_image(pointer);
    const int left = pointer->x - pointer->xhot;
    const int top = pointer->y - pointer->yhot;
    // Clips the pointer to the screen. With left at -3, fromX is 3, and row[3] below is the
    // screen's column 0.
    const int fromX = std::max(0, -left);
    const int fromY = std::max(0, -top);
    const int toX = std::min<int>(pointer->width, size.width - left);
    const int toY = std::min<int>(pointer->height, size.height - top);
    for (int y = fromY; y < toY; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(m_memory + (qsizetype(top + y) * size.width + left) * 4);
        for (int x = fromX; x < toX; ++x) {
            // Premultiplied: the pointer's colour over what its transparency lets through.
            const uint32_t over = image[y * pointer->width + x];
            const uint32_t alpha = over >> 24;
            if (alpha == 0)
                continue;
            const uint32_t under = row[x];
            uint32_t out = 0;
            for (int shift = 0; shift < 24; shift += 8) {
                // A channel of 100 with alpha 128 over 200 gives 100 + 200 * 127 / 255 = 199.
                const uint32_t channel = ((over >> shift) & 0xff) + ((under >> shift) & 0xff) * (255 - alpha) / 255;
                out |= std::min<uint32_t>(channel, 255) << shift;
            }
            row[x] = out;
        }
    }
    std::free(pointer);
}

// Can be called with nothing attached. The segment needs no removal here, since attach has already
// marked it.
void X11ScreenSource::detach() {
    if (m_segment && m_connection)
        xcb_shm_detach(m_connection, m_segment);
    if (m_memory)
        shmdt(m_memory);
    m_memory = nullptr;
    m_segment = 0;
    m_shmId = -1;
    m_size = {};
}

} // namespace parvolan::screen
