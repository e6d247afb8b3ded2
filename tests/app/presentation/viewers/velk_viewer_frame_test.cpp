/*
 * Checks the frame that keeps the viewer's list of files, the current page, the pages that are
 * warm and the one that is live. A test opens a list, settles it, then pages or reports a change
 * to a file; before settle nothing is warm or live. Warming runs on a timer that the tests move by
 * hand, while going live may wait for a turn of the event loop, which drainEvents provides. The
 * rules for pulls and for the thumbnail strip are static and checked with plain numbers.
 */
#include "app/presentation/viewers/velk_viewer_frame.h"
#include "tests/app/presentation/kit/manual_kit_timer.h"
#include "tests/support/test_env.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace parvolan;

namespace {

// Gives each test a fresh frame whose timer moves only when the test advances it, so warming can
// be checked to the millisecond without sleeping.
class ViewerFrameTest : public ::testing::Test {
protected:
    VelkViewerFrame frame;
    test::ManualKitTimer* timer = nullptr;

    void SetUp() override {
        auto manual = std::make_unique<test::ManualKitTimer>();
        // The pointer has to be taken before the move, which leaves manual empty. From then on the
        // test only borrows the timer.
        timer = manual.get();
        frame.setTimer(std::move(manual));
    }
    // Starts a test from the settled state. Tests about the time before settling call open
    // themselves.
    void openOn(const QStringList& files, const QString& initial) {
        frame.open(files, initial);
        frame.settle();
    }
    // Collects the warm pages in index order, whatever order they warmed in: page 3 warms before
    // page 1 below, yet the list reads 1, 2, 3.
    QList<int> warm() const {
        QList<int> out;
        for (int i = 0; i < frame.count(); ++i) {
            if (frame.isWarm(i))
                out.append(i);
        }
        return out;
    }
    // Puts each name in the folder /f/, the same one the tests spell out in full for single paths.
    static QStringList names(std::initializer_list<const char*> list) {
        QStringList out;
        for (const char* name : list)
            out.append(QStringLiteral("/f/") + QString::fromLatin1(name));
        return out;
    }
};

TEST_F(ViewerFrameTest, AFileOutsideTheListOpensAlone) {
    // The given list is dropped when it lacks the initial file; c.png is not added to it. An empty
    // list ends the same way.
    frame.open(names({"a.png", "b.png"}), QStringLiteral("/f/c.png"));
    EXPECT_EQ(frame.files(), QStringList{QStringLiteral("/f/c.png")});
    EXPECT_EQ(frame.current(), 0);
    frame.open({}, QStringLiteral("/f/d.txt"));
    EXPECT_EQ(frame.count(), 1);
}

TEST_F(ViewerFrameTest, NothingIsLiveBeforeTheViewerSettlesThenNeighboursWarmOneAtATime) {
    frame.open(names({"a.png", "b.png", "c.png", "d.png", "e.png"}), QStringLiteral("/f/c.png"));
    EXPECT_FALSE(frame.isLive(2));
    EXPECT_TRUE(warm().isEmpty());
    frame.settle();
    EXPECT_EQ(warm(), QList<int>{2});
    EXPECT_EQ(timer->remaining(), VelkViewerFrame::kWarmStepMs);
    // Settling warms page 2 alone. One millisecond before the step nothing has changed; the step
    // itself warms the next page, 3, and the following step the previous one, 1.
    timer->advance(VelkViewerFrame::kWarmStepMs - 1);
    EXPECT_EQ(warm(), QList<int>{2});
    timer->advance(1);
    EXPECT_EQ(warm(), (QList<int>{2, 3}));
    timer->advance(VelkViewerFrame::kWarmStepMs);
    EXPECT_EQ(warm(), (QList<int>{1, 2, 3}));
    // Only the direct neighbours warm.
    EXPECT_FALSE(timer->pending());
}

TEST_F(ViewerFrameTest, PagingToAWarmPictureMakesItLiveAtOnceAndColdOrVideoPagesPassThroughAFrameWithoutOne) {
    openOn(names({"a.png", "b.png", "c.mp4", "d.png", "e.png"}), QStringLiteral("/f/a.png"));
    timer->advance(VelkViewerFrame::kWarmStepMs);
    ASSERT_TRUE(frame.isWarm(1));

    frame.pageChanged(1);
    // pageChanged moves the current page and rest marks the end of the movement. Page 1 was warmed
    // by the timer step above and goes live here without the event loop running.
    frame.rest();
    EXPECT_EQ(frame.live(), 1);
    EXPECT_FALSE(frame.isWarm(3));

    // The video was never warm; even a warm page next to a video waits one turn of the loop.
    frame.pageChanged(2);
    frame.rest();
    // -1 means that no page is live.
    EXPECT_EQ(frame.live(), -1);
    test::drainEvents();
    EXPECT_EQ(frame.live(), 2);
    // Warms d.png while the video is still current, so that the next move starts on a video and
    // ends on a warm page.
    timer->advance(VelkViewerFrame::kWarmStepMs);
    ASSERT_TRUE(frame.isWarm(3));
    frame.pageChanged(3);
    frame.rest();
    EXPECT_EQ(frame.live(), -1);
    test::drainEvents();
    EXPECT_EQ(frame.live(), 3);
    // Pages more than one away cool down.
    EXPECT_FALSE(frame.isWarm(1));
}

TEST_F(ViewerFrameTest, NothingWarmsOrGoesLiveOnceTheViewerLeaves) {
    openOn(names({"a.png", "b.png", "c.png"}), QStringLiteral("/f/a.png"));
    frame.pageChanged(2);
    frame.rest();
    // No timer step has run, so page 2 is reached cold and would go live on the next turn of the
    // loop. Leaving must cancel that as well as any further warming.
    frame.leave();
    test::drainEvents();
    EXPECT_EQ(frame.live(), -1);
    EXPECT_FALSE(timer->pending());
}

TEST_F(ViewerFrameTest, EachKindHasItsPageAndACodeFileThatCannotBeReadAsCodeBecomesText) {
    const struct {
        const char* path;
        const char* page;
    } cases[] = {
        {"/f/a.JPG", "image"},     {"/f/a.gif", "image"},      {"/f/a.mp4", "video"},   {"/f/a.mp3", "audio"},
        {"/f/a.pdf", "pdf"},       {"/f/a.zip", "archive"},    {"/f/a.tar.gz", "archive"}, {"/f/a.apk", "package"},
        {"/f/a.py", "code"},       {"/f/a.html", "code"},      {"/f/a.txt", "text"},    {"/f/a.md", "text"},
        {"/f/a.bin", "unknown"},   {"/f/noext", "unknown"},
    };
    // The extension is matched without regard to case, as a.JPG shows, and a.tar.gz counts as an
    // archive. Unlisted extensions and names without one end as unknown.
    for (const auto& c : cases)
        EXPECT_EQ(frame.pageOf(QString::fromLatin1(c.path)), QString::fromLatin1(c.page)) << c.path;

    openOn(names({"x.py", "y.png"}), QStringLiteral("/f/x.py"));
    // Hidden first, so the check below proves that notCode brings the chrome back.
    frame.setChrome(false);
    frame.notCode(0);
    EXPECT_EQ(frame.pageAt(0), QStringLiteral("text"));
    EXPECT_TRUE(frame.chrome());
    frame.changed({{QStringLiteral("change"), QStringLiteral("edited")}, {QStringLiteral("path"), QStringLiteral("/f/x.py")}});
    // The edit ends the fallback to text, and the page is chosen by its extension again.
    EXPECT_EQ(frame.pageAt(0), QStringLiteral("code"));
}

TEST_F(ViewerFrameTest, OnlyTheCurrentPageLocksPagingAndArrivingOnAPageUnlocksIt) {
    openOn(names({"a.png", "b.png"}), QStringLiteral("/f/a.png"));
    // Page 1 is not the current one, so its request is ignored.
    frame.lock(1, true);
    EXPECT_FALSE(frame.locked());
    frame.lock(0, true);
    EXPECT_TRUE(frame.locked());
    frame.pageChanged(1);
    EXPECT_FALSE(frame.locked());
}

TEST_F(ViewerFrameTest, RemovingAFileBeforeTheCurrentOneKeepsTheSameFileOnScreen) {
    openOn(names({"a.png", "b.png", "c.png"}), QStringLiteral("/f/c.png"));
    QSignalSpy jumps(&frame, &VelkViewerFrame::jumpRequested);
    // With a.png gone, c.png moves from index 2 to 1. The path on screen stays the same, but the
    // view has to be told the new index, which jumpRequested carries.
    frame.changed({{QStringLiteral("change"), QStringLiteral("deleted")}, {QStringLiteral("path"), QStringLiteral("/f/a.png")}});
    EXPECT_EQ(frame.files(), names({"b.png", "c.png"}));
    EXPECT_EQ(frame.path(), QStringLiteral("/f/c.png"));
    EXPECT_EQ(frame.current(), 1);
    ASSERT_EQ(jumps.size(), 1);
    EXPECT_EQ(jumps.at(0).at(0).toInt(), 1);
    EXPECT_TRUE(frame.isLive(1));

    // Removing the file on screen shows the one that took its place; an unknown path changes nothing.
    frame.changed({{QStringLiteral("change"), QStringLiteral("moved")}});
    // A change without a path applies to the file on screen. c.png was the last in the list, so
    // b.png before it is shown instead.
    EXPECT_EQ(frame.files(), names({"b.png"}));
    EXPECT_EQ(frame.path(), QStringLiteral("/f/b.png"));
    frame.changed({{QStringLiteral("change"), QStringLiteral("deleted")}, {QStringLiteral("path"), QStringLiteral("/f/zz.png")}});
    EXPECT_EQ(frame.count(), 1);

    QSignalSpy closes(&frame, &VelkViewerFrame::closeRequested);
    // This removes the only file left. With nothing to show, the frame asks to be closed, once.
    frame.changed({{QStringLiteral("change"), QStringLiteral("deleted")}});
    EXPECT_EQ(closes.size(), 1);
}

TEST_F(ViewerFrameTest, ARenameReplacesThePathAndAnEditMakesANewPageKey) {
    openOn(names({"a.txt", "b.txt"}), QStringLiteral("/f/a.txt"));
    // Kept from before the edit, since the key must differ afterwards although the path is the
    // same.
    const QString before = frame.pageKey(QStringLiteral("/f/a.txt"));
    frame.changed({{QStringLiteral("change"), QStringLiteral("edited")}});
    EXPECT_NE(frame.pageKey(QStringLiteral("/f/a.txt")), before);
    frame.changed({{QStringLiteral("change"), QStringLiteral("renamed")}, {QStringLiteral("newPath"), QStringLiteral("/f/A.txt")}});
    EXPECT_EQ(frame.files(), names({"A.txt", "b.txt"}));
    // After one edit and one rename the generation under the new path reads 1, neither 0 nor 2.
    EXPECT_EQ(frame.generation(QStringLiteral("/f/A.txt")), 1);
    frame.changed({{QStringLiteral("change"), QStringLiteral("copied")}});
    EXPECT_EQ(frame.files(), names({"A.txt", "b.txt"}));
}

TEST_F(ViewerFrameTest, APullClosesWhenFarOrFlungDownAndNeverWhenFlungUp) {
    // Distance alone closes at 120 but not at 100. A downward speed of 1000 closes after a pull of
    // only 20, while 800 does not, and without any pull even 2000 changes nothing. An upward speed
    // of 400 keeps the viewer open at a distance of 200; at 111 an upward 299 is too slow to do
    // so.
    const struct {
        double dy, vy;
        bool closes;
    } cases[] = {
        {100, 0, false}, {120, 0, true}, {20, 1000, true}, {20, 800, false},
        {200, -400, false}, {0, 2000, false}, {111, -299, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VelkViewerFrame::pullCloses(c.dy, c.vy), c.closes) << c.dy << " " << c.vy;
}

// Three thumbnails take 3 x 57 - 9 + 20 = 182, which leaves (1000 - 182) / 2 = 409 on each side.
TEST_F(ViewerFrameTest, TheStripCentresTheCurrentThumbnailWithinItsExtent) {
    // Three thumbnails in a wide bar sit in the middle.
    EXPECT_DOUBLE_EQ(VelkViewerFrame::stripPadding(1000, 3), (1000 - (3 * 57 - 9 + 20)) / 2.0);
    // Thirty thumbnails are far wider than 100, so the padding stops at its minimum of 16.
    EXPECT_DOUBLE_EQ(VelkViewerFrame::stripPadding(100, 30), 16);
    // The content is 32 + 1710 = 1742 wide. Centring the first thumbnail would need 16 + 34 - 200
    // = -150, which is held at 0.
    EXPECT_DOUBLE_EQ(VelkViewerFrame::stripTarget(400, 0, 30, 16 * 2 + 30 * 57), 0);
    // 420, which lies inside the range, so thumbnail 10 is truly centred.
    EXPECT_DOUBLE_EQ(VelkViewerFrame::stripTarget(400, 10, 30, 16 * 2 + 30 * 57), 16 + 570 + 34 - 200);
    // Centring would need 16 + 1653 + 34 - 200 = 1503, past the end of the strip, so the target is
    // held at 1742 - 400 = 1342.
    EXPECT_DOUBLE_EQ(VelkViewerFrame::stripTarget(400, 29, 30, 16 * 2 + 30 * 57), 16 * 2 + 30 * 57 - 400);
}

} // namespace
