// The screen channel on a real X server (DesktopE2E.ScreenX11 gives it Xvfb, 1920x1080): what is
// drawn on the root window comes back through capture, encoder and decoder; a click lands at the
// mapped point and typed text, with letters the keyboard layout has no key for, reaches a window.
#include "host/screen/h264_decoder.h"
#include "host/screen/screen_feature.h"
#include "host/screen/x11_screen_source.h"
#include "tests/support/test_env.h"
#include "toolkit/event_channel.h"
#include "toolkit/messenger.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>

using namespace parvolan;
using namespace parvolan::screen;
using parvolan::test::await;
using parvolan::test::runUntil;

namespace {

// A plain X client of the test's own: it draws, opens a window and reads what arrives there.
class Client {
public:
    // The connection goes to the server named by DISPLAY, and the window stays 0 until openWindow
    // makes one, which is how the destructor knows whether there is one to destroy.
    Display* display = XOpenDisplay(nullptr);
    Window window = 0;

    ~Client() {
        if (window)
            XDestroyWindow(display, window);
        XCloseDisplay(display);
    }
    Window root() const { return DefaultRootWindow(display); }

    // Fills the screen with eight tiles of 480x540, four to a row. Tile 5, for example, starts at
    // x = (5 % 4) * 480 = 480 and y = (5 / 4) * 540 = 540.
    void drawPattern() {
        GC gc = XCreateGC(display, root(), 0, nullptr);
        const unsigned long colours[] = {0xd03030, 0x30c040, 0x3050e0, 0xf0e020, 0x202020, 0xf0f0f0, 0x9040a0, 0x40c0c0};
        for (int i = 0; i < 8; ++i) {
            XSetForeground(display, gc, colours[i]);
            XFillRectangle(display, root(), gc, (i % 4) * 480, (i / 4) * 540, 480, 540);
        }
        // Fine lines, as text has: the encoder must keep edges, not only flat colour.
        XSetForeground(display, gc, 0x000000);
        // Bars 6 pixels wide start every 24 pixels, from x = 100 to x = 1780. They run from y =
        // 500 to 579, so they cross the border between the two rows of tiles at 540.
        for (int x = 100; x < 1800; x += 24)
            XFillRectangle(display, root(), gc, x, 500, 6, 80);
        XFreeGC(display, gc);
        // Waits until the server has carried out the drawing. The capture uses another connection
        // and could otherwise read a half-drawn screen.
        XSync(display, False);
    }

    // Reads the screen back from the server, so that the decoded picture is compared with what was
    // really shown and not with the intended colours.
    QImage rootPicture() {
        XImage* image = XGetImage(display, root(), 0, 0, 1920, 1080, AllPlanes, ZPixmap);
        QImage out(1920, 1080, QImage::Format_RGB32);
        for (int y = 0; y < 1080; ++y)
            for (int x = 0; x < 1920; ++x)
                out.setPixel(x, y, 0xff000000u | (XGetPixel(image, x, y) & 0xffffff));
        XDestroyImage(image);
        return out;
    }

    void openWindow(int x, int y, int width, int height) {
        window = XCreateSimpleWindow(display, root(), x, y, unsigned(width), unsigned(height), 0, 0, 0xffffff);
        // Events are selected before the window is mapped, as the MapNotify awaited below would
        // otherwise never be sent to this client.
        XSelectInput(display, window, KeyPressMask | ButtonPressMask | StructureNotifyMask);
        XMapRaised(display, window);
        XEvent event;
        // The server refuses focus to a window that is not yet viewable, so this waits for the
        // map. Other events that come before it are dropped.
        do
            XNextEvent(display, &event);
        while (event.type != MapNotify);
        // Key events go to the window with the focus, and this gives it without relying on a
        // window manager.
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        XSync(display, False);
    }

    struct Heard {
        QString text;
        QList<QPoint> presses;
        QList<unsigned> buttons;
        QStringList chords;
    };
    // Reads what came to the window until `done` or a liveness bound.
    Heard read(const std::function<bool(const Heard&)>& done) {
        // Each call starts with an empty record and takes events off the queue, so a second read
        // reports only what arrived after the events of the first.
        Heard heard;
        QElapsedTimer waited;
        waited.start();
        // After five seconds whatever was heard is returned, and the caller's comparison then
        // shows what is lacking.
        while (!done(heard) && waited.elapsed() < 5000) {
            // XNextEvent blocks on an empty queue and would defeat the time limit, so it is called
            // only when an event is waiting.
            if (!XPending(display)) {
                QThread::msleep(5);
                continue;
            }
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MappingNotify) {
                // Xlib looks keys up in its own copy of the keyboard map. Without this refresh,
                // keys pressed after a change of the map would be read by the old one.
                XRefreshKeyboardMapping(&event.xmapping);
            } else if (event.type == ButtonPress) {
                // Root coordinates are the same wherever the window lies, so they compare directly
                // with points of the screen.
                heard.presses << QPoint(event.xbutton.x_root, event.xbutton.y_root);
                heard.buttons << event.xbutton.button;
            } else if (event.type == KeyPress) {
                // Index 0 is the plain symbol of a key and index 1 the shifted one. The press of
                // Shift or Ctrl itself is skipped below, since it shows in the state of the next
                // key.
                const KeySym symbol = XLookupKeysym(&event.xkey, (event.xkey.state & ShiftMask) ? 1 : 0);
                if (IsModifierKey(symbol))
                    continue;
                if (event.xkey.state & ControlMask)
                    heard.chords << QStringLiteral("ctrl+") + QString::fromLatin1(XKeysymToString(symbol));
                else if (symbol == XK_Return)
                    heard.text += QLatin1Char('\n');
                else if ((symbol & 0xff000000) == 0x01000000) {
                    // Such a keysym is 0x01000000 plus the Unicode code point: 0x010065e5 gives
                    // U+65E5. A symbol that is neither this, Return nor Latin-1 adds nothing to
                    // the text.
                    const char32_t character = char32_t(symbol & 0xffffff);
                    heard.text += QString::fromUcs4(&character, 1);
                }
                else if ((symbol >= 0x20 && symbol <= 0x7e) || (symbol >= 0xa0 && symbol <= 0xff))
                    heard.text += QChar(char16_t(symbol));
            }
        }
        return heard;
    }
};

class ScreenX11Test : public ::testing::Test {
public:
    // An X server starts over when its last client leaves, and refuses connections meanwhile:
    // one connection held for the whole program keeps it from doing so between the cases.
    static void SetUpTestSuite() {
        if (!qEnvironmentVariableIsEmpty("DISPLAY"))
            keeper = XOpenDisplay(nullptr);
    }
    static void TearDownTestSuite() {
        if (keeper)
            XCloseDisplay(keeper);
        keeper = nullptr;
    }
    static inline Display* keeper = nullptr;

protected:
    // The host asks for this through a callback at the time of use, so a test can turn control off
    // after the feature is built.
    bool allowed = true;
    // Declared before the host and the library channel, which are built on its two ends, and so
    // destroyed after them.
    toolkit::Messenger messenger;
    std::unique_ptr<ScreenFeature> host;
    toolkit::MethodChannel library{messenger.libraryEnd(), QStringLiteral("parvolan/screen")};

    void SetUp() override {
        // A skip here also keeps the test body from running, so no Client is made without a
        // server.
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs an X server (DesktopE2E.ScreenX11 gives it one)";
        ScreenFeature::Options options;
        options.allowControl = [this] { return allowed; };
        host = std::make_unique<ScreenFeature>(messenger.hostEnd(), std::move(options));
    }
    QVariant call(const QString& method, const QVariantMap& arguments = {}) {
        return await(library.call(method, arguments));
    }
};

// Peak signal-to-noise ratio in decibels over the three colour channels. If every channel is off
// by 5, the mean square is 25 and the result 10 * log10(65025 / 25), about 34.2. The second
// picture must be at least as large as the first.
double psnr(const QImage& a, const QImage& b) {
    double squared = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            for (const int d : {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q)})
                squared += double(d) * d;
        }
    }
    const double mse = squared / (double(a.width()) * a.height() * 3);
    // Equal pictures have no error to divide by, so 99 stands for a perfect match.
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

TEST_F(ScreenX11Test, WhatIsDrawnOnTheScreenComesBackThroughTheEncoderAndDecoder) {
    Client client;
    client.drawPattern();
    const QImage drawn = client.rootPicture();
    toolkit::EventChannel events(messenger.libraryEnd(), QStringLiteral("parvolan/screen/events"));
    // Listening begins before "start", so the first frame cannot pass unheard.
    auto listening = events.listen();
    QList<QVariantMap> frames;
    QObject::connect(listening.get(), &toolkit::EventSubscription::event, listening.get(), [&](const QVariant& event) {
        if (event.toMap().contains("data"))
            frames << event.toMap();
    });
    const QVariantMap info = call("info").toMap();
    EXPECT_EQ(info.value("screenW"), QVariant(1920));
    EXPECT_EQ(info.value("screenH"), QVariant(1080));
    ASSERT_EQ(call("start", {{"fps", 30}}), QVariant(true));
    ASSERT_TRUE(runUntil([&] { return !frames.isEmpty(); }, 10'000));
    call("stop");
    // A new decoder has no earlier picture to build on, which is why the first frame must be a key
    // frame and is decoded alone.
    const QVariantMap first = frames.first();
    EXPECT_EQ(first.value("w"), QVariant(1920));
    EXPECT_EQ(first.value("h"), QVariant(1080));
    EXPECT_TRUE(first.value("key").toBool());
    H264Decoder decoder;
    const auto picture = decoder.decode(first.value("data").toByteArray());
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->size(), drawn.size());
    // 32 dB allows a mean square error of about 41, or roughly 6 levels in a channel.
    EXPECT_GT(psnr(*picture, drawn), 32.0);
    // A colour in the middle of a block comes back as itself, within the coding's rounding.
    const QRgb red = picture->pixel(240, 270);
    EXPECT_NEAR(qRed(red), 0xd0, 12);
    EXPECT_NEAR(qGreen(red), 0x30, 12);
    EXPECT_NEAR(qBlue(red), 0x30, 12);
}

TEST_F(ScreenX11Test, ThePointerIsDrawnIntoTheCapturedPictureWhereItIs) {
    Client client;
    GC gc = XCreateGC(client.display, client.root(), 0, nullptr);
    // On one flat grey, every pixel that differs must come from the pointer.
    XSetForeground(client.display, gc, 0x808080);
    XFillRectangle(client.display, client.root(), gc, 0, 0, 1920, 1080);
    XFreeGC(client.display, gc);
    XWarpPointer(client.display, None, client.root(), 0, 0, 0, 0, 300, 200);
    XSync(client.display, False);
    X11ScreenSource source;
    ASSERT_FALSE(source.open());
    const auto pixels = source.read();
    ASSERT_TRUE(pixels);
    const auto at = [&](int x, int y) {
        // Rows lie stride bytes apart, which may exceed the width of the picture, so the row is
        // found in bytes before the cast to pixels.
        return reinterpret_cast<const quint32*>(pixels->data + y * pixels->stride)[x] & 0xffffff;
    };
    int changed = 0;
    // The box reaches 16 pixels to each side, because the pointer's image can lie on either side
    // of its hot spot.
    for (int y = 200 - 16; y < 200 + 16; ++y)
        for (int x = 300 - 16; x < 300 + 16; ++x)
            changed += at(x, y) != 0x808080;
    EXPECT_GT(changed, 10);
    // A point far from the pointer must keep the grey.
    EXPECT_EQ(at(1000, 800), 0x808080u);
}

TEST_F(ScreenX11Test, AClickLandsAtTheMappedPointOfTheScreen) {
    Client client;
    client.openWindow(0, 0, 1920, 1080);
    EXPECT_EQ(call("input", {{"t", "down"}, {"x", 0.25}, {"y", 0.75}}), QVariant(true));
    EXPECT_EQ(call("input", {{"t", "up"}, {"x", 0.25}, {"y", 0.75}}), QVariant(true));
    const auto heard = client.read([](const Client::Heard& h) { return !h.presses.isEmpty(); });
    // A quarter of 1920 is 480 and three quarters of 1080 is 810.
    EXPECT_EQ(heard.presses, QList<QPoint>{QPoint(480, 810)});
    EXPECT_EQ(heard.buttons, QList<unsigned>{1});
    // A tenth of the screen up is 108 pixels: two wheel notches up, the rest kept for the next turn.
    EXPECT_EQ(call("input", {{"t", "scroll"}, {"dy", 0.1}}), QVariant(true));
    const auto wheel = client.read([](const Client::Heard& h) { return h.buttons.size() >= 2; });
    // X reports a wheel notch upwards as a press of button 4.
    EXPECT_EQ(wheel.buttons, (QList<unsigned>{4, 4}));
    Window root = 0;
    Window child = 0;
    int x = 0;
    int y = 0;
    int wx = 0;
    int wy = 0;
    unsigned mask = 0;
    XQueryPointer(client.display, client.root(), &root, &child, &x, &y, &wx, &wy, &mask);
    EXPECT_EQ(QPoint(x, y), QPoint(480, 810));
    // Off: nothing moves.
    allowed = false;
    // Were it obeyed, this move would put the pointer near (1728, 108), far enough from the click
    // to be noticed.
    EXPECT_EQ(call("input", {{"t", "move"}, {"x", 0.9}, {"y", 0.1}}), QVariant(false));
    XQueryPointer(client.display, client.root(), &root, &child, &x, &y, &wx, &wy, &mask);
    EXPECT_EQ(QPoint(x, y), QPoint(480, 810));
}

TEST_F(ScreenX11Test, TypedTextWithLettersTheLayoutLacksArrivesAndShortcutsHoldCtrl) {
    Client client;
    client.openWindow(100, 100, 400, 200);
    const QString text = QString::fromUtf8("Grüße, Привет 日本 ✓!\nok");
    ASSERT_EQ(call("info").toMap().value("controls"), QVariant(true));
    EXPECT_EQ(call("input", {{"t", "text"}, {"text", text}}), QVariant(true));
    EXPECT_EQ(call("input", {{"t", "shortcut"}, {"key", "copy"}}), QVariant(true));
    // Waits for both the text and the shortcut. All these letters fit one UTF-16 unit, so the
    // sizes count characters alike.
    const auto heard = client.read([&](const Client::Heard& h) { return h.text.size() >= text.size() && !h.chords.isEmpty(); });
    EXPECT_EQ(heard.text, text);
    EXPECT_EQ(heard.chords, QStringList{"ctrl+c"});
}

} // namespace
