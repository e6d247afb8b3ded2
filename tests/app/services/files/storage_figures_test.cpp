// One reading of this computer's storage for every screen: the newest ask wins, whatever order
// the host's answers come back in, and a failed ask leaves the figures shown.
#include "app/services/files/storage_figures.h"
#include "tests/support/test_env.h"
#include "toolkit/completer.h"

#include <gtest/gtest.h>

#include <deque>

using namespace parvolan;
using parvolan::test::await;

namespace {

// A host whose answers the test hands back one by one, in any order.
struct HeldHost {
    std::deque<toolkit::Completer<std::optional<QVariantMap>>> asks;

    StorageFigures::Reader reader() {
        return [this] { return answer(asks.emplace_back()); };
    }
    static Task<std::optional<QVariantMap>> answer(toolkit::Completer<std::optional<QVariantMap>> held) {
        std::optional<QVariantMap> map = co_await held;
        co_return map;
    }
};

QVariantMap freeOf(qint64 bytes) {
    return {{QStringLiteral("totalBytes"), qint64(500'000'000'000)}, {QStringLiteral("freeBytes"), bytes}};
}

TEST(StorageFigures, TheNewestAskIsKeptWhicheverAnswerComesLast) {
    HeldHost host;
    StorageFigures figures(host.reader());
    int changed = 0;
    QObject::connect(&figures, &StorageFigures::changed, [&changed] { ++changed; });
    Task<std::optional<QVariantMap>> older = figures.read();
    Task<std::optional<QVariantMap>> newer = figures.read();
    ASSERT_EQ(host.asks.size(), 2u);

    host.asks[1].complete(freeOf(7));
    EXPECT_EQ(await(std::move(newer)), freeOf(7));
    EXPECT_EQ(figures.latest(), freeOf(7));
    host.asks[0].complete(freeOf(9));
    EXPECT_EQ(await(std::move(older)), freeOf(9)) << "the asker still gets what it was told";
    EXPECT_EQ(figures.latest(), freeOf(7)) << "an older reading replaced a newer one";
    EXPECT_EQ(changed, 1);

    // A host that cannot say leaves the figures; the same figures again are no news.
    Task<std::optional<QVariantMap>> failed = figures.read();
    host.asks[2].complete(std::nullopt);
    EXPECT_EQ(await(std::move(failed)), std::nullopt);
    Task<std::optional<QVariantMap>> same = figures.read();
    host.asks[3].complete(freeOf(7));
    await(std::move(same));
    EXPECT_EQ(figures.latest(), freeOf(7));
    EXPECT_EQ(changed, 1);
}

TEST(StorageFigures, AnAnswerAfterTheFiguresWentLandsNowhere) {
    HeldHost host;
    Task<std::optional<QVariantMap>> asked = [&] {
        StorageFigures figures(host.reader());
        return figures.read();
    }();
    host.asks[0].complete(freeOf(3));
    EXPECT_EQ(await(std::move(asked)), freeOf(3));
}

} // namespace
