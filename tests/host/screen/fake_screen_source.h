#pragma once

#include "host/screen/screen_source.h"

#include <QByteArray>

#include <atomic>
#include <memory>

namespace parvolan::screen::fakes {

// A screen drawn in memory: stripes of colour that move when `version` changes, so a test says
// when the screen changes and when it is still.
struct FakeScreen {
    PictureSize size{1920, 1080};
    // Read on the capture thread while the test changes them.
    std::atomic<int> version = 0;
    std::atomic<bool> refuseOpen = false;
    std::atomic<bool> failReads = false;
    std::atomic<int> opened = 0;
};

class FakeScreenSource : public ScreenSource {
public:
    explicit FakeScreenSource(std::shared_ptr<FakeScreen> screen) : m_screen(std::move(screen)) {}

    std::optional<QString> open() override {
        if (m_screen->refuseOpen)
            return kNoScreenToShare;
        ++m_screen->opened;
        return std::nullopt;
    }
    std::optional<Pixels> read() override {
        if (m_screen->failReads)
            return std::nullopt;
        const PictureSize size = m_screen->size;
        if (size != m_drawnSize || m_screen->version != m_drawnVersion)
            draw(size, m_screen->version);
        return Pixels{reinterpret_cast<const uchar*>(m_pixels.constData()), size.width * 4, size};
    }

private:
    void draw(PictureSize size, int version) {
        m_pixels.resize(qsizetype(size.width) * size.height * 4);
        auto* out = reinterpret_cast<uchar*>(m_pixels.data());
        for (int y = 0; y < size.height; ++y) {
            for (int x = 0; x < size.width; ++x) {
                uchar* p = out + (qsizetype(y) * size.width + x) * 4;
                const int band = ((x + version * 40) / 120) % 4;
                p[0] = uchar(band == 0 ? 220 : 30);                      // blue
                p[1] = uchar(band == 1 ? 200 : (y * 255) / size.height); // green
                p[2] = uchar(band == 2 ? 230 : 60);                      // red
                p[3] = 0;
            }
        }
        m_drawnSize = size;
        m_drawnVersion = version;
    }

    std::shared_ptr<FakeScreen> m_screen;
    QByteArray m_pixels;
    PictureSize m_drawnSize;
    int m_drawnVersion = -1;
};

} // namespace parvolan::screen::fakes
