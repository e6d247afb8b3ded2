/*
 * Checks how the host finds the library's floating windows and gives them their look, place and
 * size, using real Qt windows and calls over an in-process channel. A window is found first by its
 * title, which starts out as a token, and afterwards by that token even when the title has
 * changed. Placement is also tested as plain arithmetic on rectangles, and the resize edges
 * through mouse events sent to a window. The main window serves as the anchor for placing, so a
 * test decides by showing or hiding it which rule applies.
 */
#include "host/floating_windows_host.h"
#include "host/resize_edges.h"
#include "tests/support/test_env.h"
#include "toolkit/method_channel.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QQuickWindow>
#include <QScreen>

#include <gtest/gtest.h>

using namespace parvolan;
using parvolan::test::await;

namespace {

const QString kToken = QStringLiteral("parvolan-window-1");

class FloatingWindowsHostTest : public ::testing::Test {
protected:
    toolkit::Messenger messenger;
    QQuickWindow main;
    // The main window is passed as a function that the host can call when it needs an anchor. It
    // is declared above the host, so the reference stays valid for the host's whole life.
    FloatingWindowsHost windows{messenger.hostEnd(), [this]() -> QWindow* { return &main; }};
    toolkit::MethodChannel library{messenger.libraryEnd(), QStringLiteral("parvolan/windows")};

    // The library's own window, titled with its token as the library makes it.
    static std::unique_ptr<QQuickWindow> floating(const QString& token = kToken, QSize size = {320, 240}) {
        // The window is left hidden, so a test that later finds it visible knows that styling
        // showed it.
        auto window = std::make_unique<QQuickWindow>();
        window->setTitle(token);
        window->resize(size);
        return window;
    }

    QVariant call(const QString& method, const QVariantMap& arguments) {
        try {
            // Only an unimplemented method is turned into a value. An error answer escapes as an
            // exception and fails the test, as no call here is expected to produce one.
            return await(library.call(method, arguments));
        } catch (const toolkit::MissingPluginException&) {
            return QStringLiteral("<not implemented>");
        }
    }

    // The area without panels and docks, read afresh each time. Placement is measured against this
    // and not against the full screen.
    static QRect visible() { return QGuiApplication::primaryScreen()->availableGeometry(); }
};

TEST_F(FloatingWindowsHostTest, StyleGivesAShapeWindowItsLookSizeLayerAndPlace) {
    auto window = floating();
    // The smallest size mixes a whole number with a fraction on purpose, since numbers from the
    // library may arrive as either kind.
    const QVariantMap style{{"token", kToken},
                            {"title", QStringLiteral("Camera")},
                            {"chrome", QStringLiteral("shape")},
                            {"minSize", QVariantList{200, 150.0}},
                            {"onTop", true},
                            {"place", QStringLiteral("center")}};
    EXPECT_EQ(call(QStringLiteral("style"), style), QVariant());

    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->title(), QStringLiteral("Camera"));
    EXPECT_TRUE(window->flags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(window->flags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(window->color(), QColor(Qt::transparent));
    EXPECT_EQ(window->minimumSize(), QSize(200, 150));
    EXPECT_EQ(window->frameGeometry().center(), visible().center());

    // The window stays found by its token after the title changed.
    EXPECT_EQ(call(QStringLiteral("onTop"), {{"token", kToken}, {"on", false}}), QVariant());
    // By now the title reads "Camera", so a search by title alone would miss the window and leave
    // the flag set.
    EXPECT_FALSE(window->flags() & Qt::WindowStaysOnTopHint);
    // "onTop" without a value means on; "style" without one means off.
    call(QStringLiteral("onTop"), {{"token", kToken}});
    EXPECT_TRUE(window->flags() & Qt::WindowStaysOnTopHint);
    call(QStringLiteral("style"), {{"token", kToken}, {"place", QStringLiteral("center")}});
    EXPECT_FALSE(window->flags() & Qt::WindowStaysOnTopHint);
}

TEST_F(FloatingWindowsHostTest, AnOrdinaryWindowTakesItsFrameAndBackground) {
    auto window = floating();
    // The colour is passed as a 64-bit number because 0xff102030 is 4279246896, more than a signed
    // 32-bit integer holds. Its top byte is the alpha, followed by red 0x10, green 0x20 and blue
    // 0x30.
    call(QStringLiteral("style"),
         {{"token", kToken}, {"chrome", QStringLiteral("window")}, {"background", qint64(0xff102030)}});
    EXPECT_FALSE(window->flags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(window->flags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(window->color(), QColor::fromRgba(0xff102030));
}

TEST_F(FloatingWindowsHostTest, BesideAppGoesNextToTheVisibleMainWindowElseInFromTheRightEdge) {
    auto window = floating();
    // Near the left edge and only 200 wide, so there should be room for the floating window on the
    // right. Otherwise another placement rule would apply.
    main.setGeometry(visible().x() + 40, visible().y() + 60, 200, 300);
    main.show();
    call(QStringLiteral("style"), {{"token", kToken}});
    const QRect anchor = main.frameGeometry();
    // QRect::right() is the last column inside the rectangle, one less than left plus width. The
    // added 1 gives the first column outside it, from which the gap is counted.
    EXPECT_EQ(window->frameGeometry().x(), anchor.right() + 1 + FloatingWindowsHost::kBesideGap);
    EXPECT_EQ(window->frameGeometry().center().y(), anchor.center().y());

    // With the main window hidden there is no anchor.
    main.hide();
    call(QStringLiteral("style"), {{"token", kToken}});
    const QRect area = visible();
    // Both sides carry the same added 1 to speak of outer edges. The vertical middle is now that
    // of the available area, as there is no anchor to line up with.
    EXPECT_EQ(window->frameGeometry().right() + 1, area.right() + 1 - FloatingWindowsHost::kEdgeInset);
    EXPECT_EQ(window->frameGeometry().center().y(), area.center().y());
}

TEST_F(FloatingWindowsHostTest, PlacementKeepsTheWindowOnTheScreen) {
    // Made-up rectangles keep the expected numbers the same on whatever screen the test runs on.
    // The function takes what it needs as arguments, so no window is involved.
    const QRect screen(0, 0, 1000, 800);
    const QRect frame(0, 0, 300, 200);
    struct Case {
        const char* name;
        std::optional<QRect> anchor;
        bool center;
        QRect frame;
        QRect expected;
    };
    // The gap beside an anchor is 12: one that ends at 500 puts the window at 512. On the left it
    // is 600 - 12 - 300 = 288. With no room on either side the window sits 24 in from the right,
    // 1000 - 24 - 300 = 676. For the low anchor the middle would give y = 750 - 100 = 650, which
    // ends at 850, so it is moved up to 600.
    const std::vector<Case> cases = {
        {"right of the anchor", QRect(100, 100, 400, 400), false, frame, QRect(512, 200, 300, 200)},
        {"left of the anchor", QRect(600, 100, 300, 400), false, frame, QRect(288, 200, 300, 200)},
        {"no room beside it: in from the right, at its middle", QRect(200, 0, 600, 400), false, frame,
         QRect(676, 100, 300, 200)},
        {"no anchor", std::nullopt, false, frame, QRect(676, 300, 300, 200)},
        {"centred", std::nullopt, true, frame, QRect(350, 300, 300, 200)},
        {"larger than the screen is shrunk to it", std::nullopt, false, QRect(0, 0, 1200, 900), screen},
        {"an anchor near the bottom keeps the window inside", QRect(0, 700, 100, 100), false, frame,
         QRect(112, 600, 300, 200)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FloatingWindowsHost::placement(c.frame, c.anchor, screen, c.center), c.expected);
    }
}

TEST_F(FloatingWindowsHostTest, StyleWaitsForAWindowThatAppearsLateAndGivesUpOnOneThatNeverDoes) {
    std::unique_ptr<QQuickWindow> late;
    // The window appears 200 ms after the timer is set, well within the second or so of retries,
    // so the call is still looking for it. The answer is held back until the window is styled, as
    // the checks right after it rely on that.
    QTimer::singleShot(200, [&] { late = floating(QStringLiteral("parvolan-window-2")); });
    EXPECT_EQ(call(QStringLiteral("style"), {{"token", QStringLiteral("parvolan-window-2")},
                                             {"title", QStringLiteral("Screen")}}),
              QVariant());
    // Guards the dereferences below in case the call answered before the window existed.
    ASSERT_TRUE(late);
    EXPECT_EQ(late->title(), QStringLiteral("Screen"));
    EXPECT_TRUE(late->isVisible());

    // Giving up also answers null, so the time taken is what shows that the host kept trying.
    // Twenty waits of 50 ms make 1000 ms, and the check allows 50 less for timers that fire
    // slightly early.
    QElapsedTimer waited;
    waited.start();
    EXPECT_EQ(call(QStringLiteral("style"), {{"token", QStringLiteral("parvolan-window-9")}}), QVariant());
    // The first try and twenty more, 50 ms apart.
    EXPECT_GE(waited.elapsed(), FloatingWindowsHost::kStyleRetries * FloatingWindowsHost::kStyleRetryDelay.count() - 50);
}

TEST_F(FloatingWindowsHostTest, AGoneWindowIsNoLongerFoundAndItsTokenIsLookedUpAgain) {
    auto first = floating();
    call(QStringLiteral("style"), {{"token", kToken}, {"title", QStringLiteral("Old")}});
    // The host has already linked this window to its token. Destroying it must clear that link, or
    // the calls below would reach a deleted object.
    first.reset();
    // Every other method answers at once and does nothing.
    for (const char* method : {"focus", "drag", "onTop", "resize"})
        EXPECT_EQ(call(QString::fromLatin1(method), {{"token", kToken}, {"size", QVariantList{10, 10}}}), QVariant());
    EXPECT_EQ(windows.window(kToken), nullptr);

    auto second = floating();
    // The new window is found by its title, as the first one was, so a token is not used up when
    // its window goes.
    EXPECT_EQ(windows.window(kToken), second.get());
    EXPECT_EQ(call(QStringLiteral("close"), {{"token", kToken}}), QStringLiteral("<not implemented>"));
}

TEST_F(FloatingWindowsHostTest, ResizeKeepsTheCentreAndNeedsASize) {
    auto window = floating();
    call(QStringLiteral("style"), {{"token", kToken}, {"place", QStringLiteral("center")}});
    const QRect before = window->frameGeometry();

    // A shape alone is no size, so the window must stay exactly as it was.
    call(QStringLiteral("resize"), {{"token", kToken}, {"aspect", QVariantList{16.0, 9.0}}});
    EXPECT_EQ(window->frameGeometry(), before);
    // Three numbers are not a width and a height. The whole value is ignored; the first two are
    // not taken from it.
    call(QStringLiteral("resize"), {{"token", kToken}, {"size", QVariantList{100, 100, 100}}});
    EXPECT_EQ(window->frameGeometry(), before);

    call(QStringLiteral("resize"), {{"token", kToken}, {"size", QVariantList{160.0, 90.0}}});
    EXPECT_EQ(window->size(), QSize(160, 90));
    // The centre of a QRect is a whole pixel, so halving an odd or even length can shift it by
    // one. The allowance covers that rounding and nothing more.
    EXPECT_LE((window->frameGeometry().center() - before.center()).manhattanLength(), 1);

    // Larger than the screen: shrunk into it.
    call(QStringLiteral("resize"), {{"token", kToken}, {"size", QVariantList{9000, 9000}}});
    EXPECT_TRUE(visible().contains(window->frameGeometry()));
}

TEST_F(FloatingWindowsHostTest, AShapeWindowGetsEdgesToResizeItByAndAFramedOneLeavesThemToItsFrame) {
    auto window = floating();
    call(QStringLiteral("style"), {{"token", kToken}, {"minSize", QVariantList{200, 150}}, {"place", QStringLiteral("center")}});
    ASSERT_NE(ResizeEdges::of(*window), nullptr);
    // No chrome is named in these first two calls, and the window still gets edges, so the shape
    // look is what applies by default.
    call(QStringLiteral("style"), {{"token", kToken}, {"minSize", QVariantList{200, 150}}});
    EXPECT_EQ(window->findChildren<ResizeEdges*>().size(), 1) << "styled again, still one set of edges";
    // What the window manager keeps to while a person drags an edge.
    EXPECT_EQ(window->minimumSize(), QSize(200, 150));
    // Changing to an ordinary frame must also remove the edges that were there, or both they and
    // the frame would answer the same press.
    call(QStringLiteral("style"), {{"token", kToken}, {"chrome", QStringLiteral("window")}});
    EXPECT_EQ(ResizeEdges::of(*window), nullptr);
}

// A window that counts the presses its content gets.
class CountingWindow : public QWindow {
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent* event) override {
        ++presses;
        event->accept();
    }
};

// Covers the edge lookup as plain arithmetic first, then what happens to presses and pointer moves
// on a window that has the edges installed.
TEST(ResizeEdges, APressOnAnEdgeOrCornerResizesFromThereAndAnywhereElseStaysTheContents) {
    struct Case {
        QPointF at;
        Qt::Edges edges;
    };
    const QSize size(300, 200);
    // The band is inclusive near the border and ends before 6: x = 2 and x = 297 of 300 are in it,
    // x = 6 is not. A point near two borders gives both edges, and one outside the window, such as
    // x = -1, gives none.
    for (const Case& c : {Case{{2, 100}, Qt::LeftEdge}, Case{{297, 100}, Qt::RightEdge}, Case{{150, 0}, Qt::TopEdge},
                          Case{{150, 199}, Qt::BottomEdge}, Case{{1, 1}, Qt::TopEdge | Qt::LeftEdge},
                          Case{{299, 199}, Qt::BottomEdge | Qt::RightEdge}, Case{{150, 100}, {}},
                          Case{{6, 100}, {}}, Case{{-1, 100}, {}}})
        EXPECT_EQ(ResizeEdges::at(c.at, size), c.edges) << c.at.x() << ',' << c.at.y();
    EXPECT_EQ(ResizeEdges::at({1, 1}, QSize(10, 10)), Qt::Edges()) << "too small to have edges";

    CountingWindow window;
    window.resize(size);
    QList<Qt::Edges> started;
    bool manager = true;
    // The starter stands in for the window manager. Its return value says whether a resize began,
    // which decides who gets the press.
    ResizeEdges::install(window, [&](QWindow&, Qt::Edges edges) {
        started.append(edges);
        return manager;
    });
    const auto press = [&](QPointF at) {
        QMouseEvent event(QEvent::MouseButtonPress, at, window.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
        QCoreApplication::sendEvent(&window, &event);
    };
    press({299, 199});
    press({150, 100});
    // One entry for two presses: the one in the middle never reached the starter. The content in
    // turn counted just that one.
    EXPECT_EQ(started, QList<Qt::Edges>{Qt::BottomEdge | Qt::RightEdge});
    EXPECT_EQ(window.presses, 1);
    // Where the window manager cannot resize, the press is the content's after all.
    manager = false;
    // The starter is still asked, but its refusal passes the press on, taking the count from 1 to
    // 2.
    press({2, 100});
    EXPECT_EQ(window.presses, 2);

    // Over the band the pointer shows the arrows; off it, the content's pointer again.
    window.setCursor(Qt::CrossCursor);
    const auto hover = [&](QPointF at) {
        QMouseEvent event(QEvent::MouseMove, at, window.mapToGlobal(at), Qt::NoButton, Qt::NoButton, {});
        QCoreApplication::sendEvent(&window, &event);
    };
    hover({2, 100});
    EXPECT_EQ(window.cursor().shape(), Qt::SizeHorCursor);
    // The top right corner, where the pointer has to show the diagonal that runs from bottom left
    // to top right.
    hover({299, 0});
    EXPECT_EQ(window.cursor().shape(), Qt::SizeBDiagCursor);
    hover({150, 100});
    // The cross set before the first hover must return. Setting a plain arrow, or leaving the
    // resize shape in place, would lose the content's own choice.
    EXPECT_EQ(window.cursor().shape(), Qt::CrossCursor);
}

} // namespace
