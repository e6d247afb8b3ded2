/*
 * Checks how arrow keys, clicks, a dragged band and typed letters choose items on a page whose
 * sections share one running index. velkStep turns an index and a direction into the next index or
 * nothing; VelkSelectionModel builds on such steps to change a set of selected paths, and
 * VelkTypeSelect finds a name from a typed prefix. The selection itself lives outside the model,
 * in Picks, which hands it callbacks to read and write the set. Anchor and lead carry over from
 * one call to the next, so the order of calls within a test matters.
 */
#include "app/presentation/workspace/velk_selection_model.h"

#include <gtest/gtest.h>

#include <optional>

using namespace parvolan;

namespace {

// A run is an item count and a column count, and indexes run on from one run to the next; one
// column makes a list. An empty `to` means the step reaches nothing.
struct StepCase {
    const char* what;
    QList<VelkGridRun> runs;
    int from;
    VelkStep direction;
    std::optional<int> to;
};

// A selection held the way the workspace holds it, over a page that shows `order`.
struct Picks {
    QStringList order;
    QList<VelkGridRun> runs;
    VelkSelectionModel::Paths held;
    // The callbacks read the selection, replace it, and tell whether a path is on the page. They
    // capture this, so a copied Picks would still work on the original's members.
    VelkSelectionModel model{{[this] { return held; }, [this](const VelkSelectionModel::Paths& p) { held = p; },
                              [this](const QString& path) { return order.contains(path); }}};

    // Folders come first in the running index, then files, as in runs. Picks(0, 1, 5, 3) is thus
    // an empty folder section followed by five files in three columns.
    Picks(int folders, int folderColumns, int files, int fileColumns) {
        for (int i = 0; i < folders + files; ++i)
            order.append(QStringLiteral("/h/%1").arg(i));
        runs = {{folders, folderColumns}, {files, fileColumns}};
    }
    VelkSelectionModel::Paths of(std::initializer_list<int> indexes) const {
        VelkSelectionModel::Paths paths;
        for (int i : indexes)
            paths.insert(order[i]);
        return paths;
    }
};

} // namespace

TEST(VelkStep, ArrowsCrossGridsAndListsAsThePageShowsThem) {
    // With {9, 4}, down from 1 gives 1 + 4 = 5; from 6 it would give 10, past the last index 8,
    // but a lower row exists and so 8 is taken. With {10, 5}, {6, 3}, index 8 is in column 3
    // counted from 0, which the narrower grid lacks; it lands in column 2, index 10 + 2 = 12.
    const StepCase cases[] = {
        {"down in a grid", {{9, 4}}, 1, VelkStep::down, 5},
        {"down with nothing below lands on the grid's last item", {{9, 4}}, 6, VelkStep::down, 8},
        {"down from the last row leaves nothing to reach", {{9, 4}}, 8, VelkStep::down, std::nullopt},
        {"up from the second row", {{9, 4}}, 5, VelkStep::up, 1},
        {"up from the first row of a list below a grid", {{6, 4}, {3, 1}}, 6, VelkStep::up, 4},
        {"down into a narrower grid keeps the column by proportion", {{10, 5}, {6, 3}}, 8, VelkStep::down, 12},
        {"down from a grid into a list lands on its first item", {{4, 4}, {3, 1}}, 2, VelkStep::down, 4},
        {"an empty section is skipped going down", {{3, 3}, {0, 4}, {3, 3}}, 1, VelkStep::down, 4},
        {"an empty section is skipped going up", {{3, 3}, {0, 4}, {3, 3}}, 4, VelkStep::up, 1},
        {"right runs on into the next section", {{3, 3}, {3, 3}}, 2, VelkStep::right, 3},
        {"left runs back into the previous section", {{3, 3}, {3, 3}}, 3, VelkStep::left, 2},
        {"left on the first item", {{3, 3}}, 0, VelkStep::left, std::nullopt},
        {"right on the last item", {{3, 3}}, 2, VelkStep::right, std::nullopt},
        {"left in a list", {{5, 1}}, 2, VelkStep::left, std::nullopt},
        {"right in a list", {{5, 1}}, 2, VelkStep::right, std::nullopt},
        {"up from the top", {{5, 1}}, 0, VelkStep::up, std::nullopt},
        {"an index past the end", {{5, 1}}, 5, VelkStep::down, std::nullopt},
        {"a negative index", {{5, 1}}, -1, VelkStep::down, std::nullopt},
    };
    for (const StepCase& c : cases)
        EXPECT_EQ(velkStep(c.runs, c.from, c.direction), c.to) << c.what;
}

TEST(VelkSelectionModel, ArrowsWithNothingSelectedStartAtEitherEndAndThenStep) {
    Picks down(0, 1, 5, 3);
    // The first press has no item to move from and picks item 0; the second goes down a row of
    // three, 0 + 3 = 3.
    EXPECT_EQ(down.model.step(down.order, down.runs, VelkStep::down, false), down.order[0]);
    EXPECT_EQ(down.model.step(down.order, down.runs, VelkStep::down, false), down.order[3]);
    EXPECT_EQ(down.held, down.of({3}));

    Picks up(0, 1, 5, 3);
    // Left enters from the far end, at item 4, from where right has nowhere to go.
    EXPECT_EQ(up.model.step(up.order, up.runs, VelkStep::left, false), up.order[4]);
    EXPECT_EQ(up.held, up.of({4}));
    // A step that reaches nothing leaves the selection as it is.
    EXPECT_EQ(up.model.step(up.order, up.runs, VelkStep::right, false), std::nullopt);
    EXPECT_EQ(up.held, up.of({4}));
}

TEST(VelkSelectionModel, ShiftArrowsGrowARangeFromTheAnchor) {
    Picks p(0, 1, 6, 1);
    // Sets the anchor at 2. The shifted steps move the lead to 3, to 4 and back to 3, and the
    // range is remade from the anchor each time.
    p.model.only(p.order[2]);
    p.model.step(p.order, p.runs, VelkStep::down, true);
    p.model.step(p.order, p.runs, VelkStep::down, true);
    EXPECT_EQ(p.held, p.of({2, 3, 4}));
    p.model.step(p.order, p.runs, VelkStep::up, true);
    EXPECT_EQ(p.held, p.of({2, 3})) << "the range shrinks back towards the anchor";
}

TEST(VelkSelectionModel, ShiftClickAfterAToggleKeepsTheToggledItems) {
    Picks p(0, 1, 8, 4);
    p.model.only(p.order[0]);
    // The toggle moves the anchor to 5, so the next range is 5 to 7 and item 0 stays as an earlier
    // pick.
    p.model.toggle(p.order[5]);
    p.model.extendTo(p.order[7], p.order);
    EXPECT_EQ(p.held, p.of({0, 5, 6, 7}));
    // Another shift-click from the same anchor replaces the range, not the toggled item.
    p.model.extendTo(p.order[3], p.order);
    // The range now runs backwards from 5 to 3; items 6 and 7 belonged to the replaced range and
    // go.
    EXPECT_EQ(p.held, p.of({0, 3, 4, 5}));
}

TEST(VelkSelectionModel, ShiftClickWithNothingSelectedAnchorsAtTheClickedItem) {
    Picks p(0, 1, 5, 1);
    // The held path is not on the page, so for the click nothing counts as selected: it drops out
    // and no range starts from it.
    p.held = {QStringLiteral("/elsewhere/hidden")};
    p.model.extendTo(p.order[3], p.order);
    EXPECT_EQ(p.held, p.of({3}));
    EXPECT_EQ(p.model.anchor(), p.order[3]);
}

TEST(VelkSelectionModel, TogglingDropsHiddenLeftoversAndRemovesASelectedItem) {
    Picks p(0, 1, 4, 1);
    p.held = {QStringLiteral("/elsewhere/hidden"), p.order[1]};
    p.model.toggle(p.order[2]);
    EXPECT_EQ(p.held, p.of({1, 2}));
    p.model.toggle(p.order[1]);
    EXPECT_EQ(p.held, p.of({2}));
}

TEST(VelkSelectionModel, ABandAddsToWhatWasKeptAndSetsAnchorAndLead) {
    Picks p(0, 1, 6, 3);
    const VelkSelectionModel::Paths base = p.of({0});
    // The band's items are given as 4 and 2, yet anchor and lead follow page order: 2 is the first
    // and 4 the last. The base is passed again with each call, which lets the result be rebuilt
    // from it.
    p.model.band(base, p.of({4, 2}), p.order);
    EXPECT_EQ(p.held, p.of({0, 2, 4}));
    EXPECT_EQ(p.model.anchor(), p.order[2]);
    EXPECT_EQ(p.model.lead(), p.order[4]);
    // The band shrinking off an item gives it back up; the kept base stays.
    p.model.band(base, p.of({2}), p.order);
    EXPECT_EQ(p.held, p.of({0, 2}));
}

TEST(VelkSelectionModel, KeyboardStepsStartFromTheLeadWhileItIsSelected) {
    Picks p(0, 1, 6, 1);
    p.model.only(p.order[1]);
    p.model.toggle(p.order[4]);
    EXPECT_EQ(p.model.leadIn(p.order), p.order[4]);
    p.model.toggle(p.order[4]); // the lead is no longer selected
    // Written straight into the held set, so the model never made this item its lead. The
    // selection is now items 1 and 3.
    p.held.insert(p.order[3]);
    // Without a selected lead the flag chooses the end to start from: true gives the last selected
    // item, 3, and false the first, 1.
    EXPECT_EQ(p.model.leadIn(p.order, true), p.order[3]);
    EXPECT_EQ(p.model.leadIn(p.order, false), p.order[1]);
}

TEST(VelkTypeSelect, LettersWithinTheWindowMakeOnePrefix) {
    // The clock is a captured variable, so the test moves time by hand and needs no waiting.
    qint64 now = 1'000;
    VelkTypeSelect typing([&now] { return now; });
    const QStringList names = {QStringLiteral("apple"), QStringLiteral("banana"), QStringLiteral("bread"),
                               QStringLiteral("rye")};
    EXPECT_EQ(typing.type(u'B', names), 1);
    // At 899 the second letter still joins the first and makes "br", which is bread; a further 900
    // closes the window, and "r" alone finds rye.
    now += 899;
    EXPECT_TRUE(typing.typing());
    EXPECT_EQ(typing.type(u'r', names), 2) << "\"br\" within the window";
    now += 900;
    EXPECT_FALSE(typing.typing());
    EXPECT_EQ(typing.type(u'r', names), 3) << "after the window \"r\" starts again";
}

TEST(VelkTypeSelect, ATextWithNoMatchGoesToTheNextNameInOrder) {
    qint64 now = 0;
    VelkTypeSelect typing([&now] { return now; });
    // Left unsorted on purpose of the check: "next" goes by the names' alphabetical order, not by
    // their place in the list, or zebra would come first.
    const QStringList names = {QStringLiteral("zebra"), QStringLiteral("apple"), QStringLiteral("mango")};
    EXPECT_EQ(typing.type(u'k', names), 2) << "mango is the smallest name after \"k\"";
    // The clock stands still, so without this the next letter would extend the prefix to "kz"
    // instead of starting again at "z".
    typing.clear();
    EXPECT_EQ(typing.type(u'z', names), 0);
    EXPECT_EQ(typing.type(u'z', names), std::nullopt) << "nothing sorts after \"zz\"";
}
