#include "app/presentation/kit/velk_route_scope.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace parvolan;

namespace {

// A window-less tree: outer page scope > inner stack > inner page scope > leaf; and a modal
// surface beside them.
struct Tree {
    QObject outerPage, innerPage;
    QQuickItem root;
    VelkRouteScope outerScope;
    QQuickItem innerStack;
    VelkRouteScope innerScope;
    QQuickItem leaf;
    QQuickItem modal;
    QQuickItem inModal;

    Tree() {
        outerScope.setParentItem(&root);
        outerScope.setRoute(&outerPage);
        innerStack.setParentItem(&outerScope);
        innerScope.setParentItem(&innerStack);
        innerScope.setRoute(&innerPage);
        leaf.setParentItem(&innerScope);
        modal.setProperty("velkOverlay", true);
        modal.setParentItem(&root);
        inModal.setParentItem(&modal);
    }
};

TEST(VelkRouteScope, NearestScopeOrModalAndOutermostScope) {
    Tree tree;
    EXPECT_EQ(VelkRouteScope::of(&tree.leaf), &tree.innerPage);
    EXPECT_EQ(VelkRouteScope::screenOf(&tree.leaf), &tree.outerPage);
    EXPECT_EQ(VelkRouteScope::of(&tree.innerStack), &tree.outerPage);
    // Without a scope, the modal surface the item sits in.
    EXPECT_EQ(VelkRouteScope::of(&tree.inModal), &tree.modal);
    EXPECT_EQ(VelkRouteScope::screenOf(&tree.inModal), &tree.modal);
    EXPECT_EQ(VelkRouteScope::of(&tree.root), nullptr);
    // A scope that names no route is passed over.
    tree.innerScope.setRoute(nullptr);
    EXPECT_EQ(VelkRouteScope::of(&tree.leaf), &tree.outerPage);
}

TEST(VelkRouteScope, AttachedAnswersFollowReparentingAndNewRoutes) {
    Tree tree;
    QQuickItem loose;
    VelkRouteAttached attached(&loose);
    QSignalSpy changed(&attached, &VelkRouteAttached::changed);
    EXPECT_EQ(attached.route(), nullptr);

    loose.setParentItem(&tree.leaf);
    EXPECT_EQ(attached.route(), &tree.innerPage);
    EXPECT_EQ(attached.screenRoute(), &tree.outerPage);

    // An ancestor moving elsewhere is followed too.
    tree.innerStack.setParentItem(&tree.modal);
    EXPECT_EQ(attached.screenRoute(), &tree.innerPage);

    QObject replacement;
    tree.innerScope.setRoute(&replacement);
    EXPECT_EQ(attached.route(), &replacement);
    EXPECT_EQ(changed.count(), 3);
}

} // namespace
