/*
 * Checks a stack of routes whose bars report their heights, where the inset and the hidden state
 * are answered for the route on top. Routes and bars are plain objects told apart by address, and
 * a velkOverlay property marks a modal. Changes are read back at once but announced later from the
 * event loop, so tests that count signals call settle() first.
 */
#include "app/presentation/kit/velk_bottom_chrome.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace parvolan;

namespace {

class BottomChromeTest : public ::testing::Test {
protected:
    VelkBottomChrome chrome{nullptr};
    QObject page, other, barA, barB;

    void SetUp() override {
        chrome.reset();
        settle();
    }
    // Members are destroyed in reverse order, routes and bars before chrome, so this reset runs
    // while they still exist.
    void TearDown() override { chrome.reset(); }
    static void settle() { QCoreApplication::processEvents(); }
};

TEST_F(BottomChromeTest, EmptyStackNeitherInsetNorHidden) {
    EXPECT_EQ(chrome.inset(), 0);
    EXPECT_FALSE(chrome.hidden());
}

TEST_F(BottomChromeTest, InsetIsTheLargestReportOfTheTopRoute) {
    chrome.push(&page);
    chrome.report(&page, &barA, 64.0);
    chrome.report(&page, &barB, 80.0);
    EXPECT_EQ(chrome.inset(), 80);
    // A negative height withdraws the bar's report, so the largest one left is 64.
    chrome.report(&page, &barB, -1.0);
    EXPECT_EQ(chrome.inset(), 64);
    // An ordinary page pushed above shows its own reports: none.
    chrome.push(&other);
    EXPECT_EQ(chrome.inset(), 0);
    chrome.pop(&other);
    EXPECT_EQ(chrome.inset(), 64);
}

TEST_F(BottomChromeTest, ModalsAndMarkedScreensHide) {
    chrome.push(&page);
    QObject sheet;
    sheet.setProperty("velkOverlay", true);
    chrome.push(&sheet);
    EXPECT_TRUE(chrome.hidden());
    chrome.pop(&sheet);
    EXPECT_FALSE(chrome.hidden());

    // The mark belongs to this route, so it stops counting while another route covers it and
    // counts again once that one is popped.
    chrome.hide(&page, true);
    EXPECT_TRUE(chrome.hidden());
    chrome.push(&other); // covering it shows the overlays again
    EXPECT_FALSE(chrome.hidden());
    chrome.pop(&other);
    EXPECT_TRUE(chrome.hidden());
    chrome.pop(&page); // popping drops the mark
    chrome.push(&page);
    EXPECT_FALSE(chrome.hidden());
}

TEST_F(BottomChromeTest, NotifiesOncePerTurnAndNotForTheSameHeight) {
    chrome.push(&page);
    // Delivers the notice queued by the push, so that counting starts from a quiet state.
    settle();
    int notified = 0;
    const auto counting = QObject::connect(&chrome, &VelkBottomChrome::changed, [&notified] { ++notified; });
    // The inset goes to 40, then 50, and stays at 50 with the lower bar, yet the whole turn gives
    // one signal.
    chrome.report(&page, &barA, 40.0);
    chrome.report(&page, &barA, 50.0);
    chrome.report(&page, &barB, 30.0);
    EXPECT_EQ(notified, 0);
    settle();
    EXPECT_EQ(notified, 1);
    chrome.report(&page, &barA, 50.0);
    settle();
    EXPECT_EQ(notified, 1);
    // Reports against a covered route do not notify either.
    chrome.push(&other);
    settle();
    // Covering the page may itself notify, so the baseline is taken after that has been delivered.
    const auto before = notified;
    chrome.report(&page, &barA, 70.0);
    settle();
    EXPECT_EQ(notified, before);
    // The lambda refers to a local counter, and TearDown still resets chrome after this body has
    // returned.
    QObject::disconnect(counting);
}

TEST_F(BottomChromeTest, ReplaceTakesThePlaceAndForgetsTheOld) {
    chrome.push(&page);
    chrome.report(&page, &barA, 40.0);
    chrome.replace(&page, &other);
    EXPECT_EQ(chrome.top(), &other);
    EXPECT_EQ(chrome.inset(), 0);
}

TEST_F(BottomChromeTest, APushFromAnotherNavigatorAdoptsItAndForgetsTheOld) {
    QObject rootStack, otherStack, sheet;
    sheet.setProperty("velkOverlay", true);
    chrome.push(&page, &rootStack);
    chrome.report(&page, &barA, 40.0);
    // The overlay host's modals come without a navigator and keep what is known.
    chrome.push(&sheet);
    chrome.pop(&sheet);
    chrome.push(&other, &rootStack);
    chrome.pop(&other);
    EXPECT_EQ(chrome.inset(), 40);
    chrome.hide(&page, true);
    // The other navigator's push drops page together with its height and its hide mark, which is
    // why the stack is empty after the pop and page comes back with no inset.
    chrome.push(&other, &otherStack);
    chrome.pop(&other);
    EXPECT_EQ(chrome.top(), nullptr);
    chrome.push(&page, &otherStack);
    EXPECT_EQ(chrome.inset(), 0);
    EXPECT_FALSE(chrome.hidden());
}

TEST_F(BottomChromeTest, ADestroyedRouteLeavesTheStack) {
    chrome.push(&page);
    {
        // Destroyed at the end of this block without a pop, so the stack has to drop it by itself.
        QObject gone;
        gone.setProperty("velkOverlay", true);
        chrome.push(&gone);
        EXPECT_TRUE(chrome.hidden());
    }
    EXPECT_EQ(chrome.top(), &page);
    EXPECT_FALSE(chrome.hidden());
}

} // namespace
