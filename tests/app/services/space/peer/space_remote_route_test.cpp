/*
 * Scans and cleans one computer's files from a paired device, end to end in one process, and
 * checks the results, the error statuses and who is refused. A call on the remote service goes
 * through its callback into the peer client, on to the server's request hook, and from there to
 * SpaceRemote::answer, which works on the local service. A scan reports whatever the fixture's
 * list holds at that moment, so tests fill it first. The files behind it really exist under the
 * test root, so a cleanup shows on disk as well as in both services' findings.
 */
#include "app/services/peer/common/peer_errors.h"
#include "app/services/peer/features/space/space_requests_feature.h"
#include "app/services/space/space_remote.h"

#include "tests/support/peer_server_fixture.h"
#include "tests/support/test_files.h"

#include <gtest/gtest.h>

namespace parvolan {
namespace {

using test::await;

// This computer's space service behind a peer server, and a paired device looking at it through
// a remote space service of its own: both sides of "/space/<op>" in one process.
class SpaceRemoteRouteTest : public test::PeerServerTest {
protected:
    // The order matters: the service must exist before the hook takes a pointer to it, and the
    // route is registered before the server starts. The option callbacks read the members when
    // they are called, not here, so a test can still set `found` or `figures` after set-up.
    void SetUp() override {
        test::PeerServerTest::SetUp();
        SpaceServiceOptions options;
        options.plan = [this]() -> Task<SpacePlan> {
            co_return SpacePlan{false, m_root, m_root + QStringLiteral("/Downloads"), QDateTime::currentDateTimeUtc(), {}};
        };
        options.storage = [this]() -> Task<std::optional<SpaceStorage>> { co_return figures; };
        // No disk is walked: the plan and the progress sink are ignored. The answer is a copy, so
        // `found` stays filled for a later scan.
        options.scanner = [this](SpacePlan, SpaceServiceOptions::ProgressSink) -> Task<QList<SpaceFinding>> {
            const QList<SpaceFinding> given = found;
            co_return given;
        };
        options.tools = std::make_shared<SpaceToolsChannel>(SpaceToolsChannel::kFar);
        local = std::make_unique<SpaceService>(std::move(options));

        makeServer(loopbackOptions(), false);
        // A QPointer does not keep the service alive but turns null when it is destroyed. That
        // matters because `local` belongs to this class and is destroyed before the base fixture's
        // members, m_service among them, which holds this hook.
        const QPointer<SpaceService> service = local.get();
        const QString root = m_root;
        // As the program registers it: the route's own check, then the service's.
        const PeerRequestHook hook = [service, root](PeerHookRequest request) -> Task<QJsonValue> {
            co_return co_await SpaceRemote::answer(service, root, std::move(request.session),
                                                   std::move(request.operation), std::move(request.body), request.post);
        };
        m_service->registerFeature(
            std::make_shared<SpaceRequestsFeature>(m_service->state(), hook));
        await(m_service->start());
    }

    // The callback shares ownership of the client, so the client lives at least as long as the
    // service returned here.
    std::unique_ptr<SpaceService> remoteOver(const std::shared_ptr<SecurePeerClient>& client) {
        SpaceRemote::OverOptions options;
        options.poll = std::chrono::milliseconds(20);
        return SpaceRemote::over(
            QStringLiteral("Desk"),
            [client](QString op, std::optional<QJsonObject> body) -> Task<QJsonValue> {
                co_return co_await client->space(std::move(op), std::move(body));
            },
            options);
    }

    // Writes exactly `size` bytes, so the size in the finding agrees with the disk. The path is
    // absolute, as the serving side holds it; a failed write is recorded but does not end the
    // test.
    SpaceItem file(const QString& relative, qint64 size) {
        SpaceItem item;
        item.path = m_root + QLatin1Char('/') + relative;
        item.size = size;
        item.picked = true;
        EXPECT_TRUE(test::writeFile(item.path, QByteArray(size, 'x')));
        return item;
    }

    std::optional<SpaceStorage> figures = SpaceStorage{1000, 100};
    QList<SpaceFinding> found;
    std::unique_ptr<SpaceService> local;
};

TEST_F(SpaceRemoteRouteTest, ADeviceScansAndCleansThisComputerThroughItsOwnSpaceService) {
    found = {SpaceFinding{SpaceKind::bigFiles, {file("Downloads/a.iso", 30), file("movie.mkv", 50)}, std::nullopt, {}}};
    const auto remote = remoteOver(paired(PeerPermission::edit));

    // Before any scan the figures are read on the spot.
    EXPECT_EQ(await(remote->refreshStorage()), figures);
    await(remote->scan());
    ASSERT_EQ(remote->findings().size(), 1);
    // A copy, so the cleaned item can still be named below after the remote's own findings have
    // dropped it.
    const SpaceFinding seen = remote->findings()[0];
    // Paths travel relative to the home folder.
    EXPECT_EQ(seen.items.value(0).path, QStringLiteral("/Downloads/a.iso"));
    EXPECT_EQ(seen.bytes(), 80);
    EXPECT_EQ(remote->placeOf(seen.items.value(0).path), QStringLiteral("Desk  \u203A  Downloads  \u203A  a.iso"));

    // Of the 80 bytes found, the first item's 30 are freed; the 50 of movie.mkv stay.
    const SpaceCleaned cleaned = await(remote->clean(SpaceKind::bigFiles, {seen.items[0]}));
    EXPECT_EQ(cleaned.gone, QSet<QString>{QStringLiteral("/Downloads/a.iso")});
    EXPECT_EQ(cleaned.freed, 30);
    EXPECT_FALSE(QFileInfo::exists(m_root + QStringLiteral("/Downloads/a.iso")));
    EXPECT_TRUE(QFileInfo::exists(m_root + QStringLiteral("/movie.mkv")));
    // Both sides dropped it.
    EXPECT_EQ(remote->findings()[0].items.size(), 1);
    EXPECT_EQ(local->findings()[0].items.size(), 1);

    // An item no finding holds any more is not asked for at all.
    try {
        await(remote->clean(SpaceKind::bigFiles, {seen.items[0]}));
        ADD_FAILURE() << "a gone item was cleaned again";
    } catch (const PeerRequestException& e) {
        EXPECT_EQ(e.status(), 404);
        EXPECT_EQ(e.message(), QStringLiteral("Not found"));
    }
}

TEST_F(SpaceRemoteRouteTest, TheServingSideRefusesBadRequests) {
    found = {SpaceFinding{SpaceKind::bigFiles, {file("a.iso", 3)}, std::nullopt, {}}};
    // Gives the serving side a bigFiles finding holding a.iso, so the 409 case fails on its path
    // and not for want of a finding.
    await(local->scan());
    const auto client = paired(PeerPermission::edit);
    // The operation and the presence of a body are judged together: "clean" with a body gets as
    // far as the check of its contents, without one it is an unknown route, and "state" with a
    // body is unknown too. A path given as a plain string instead of an array counts as nothing to
    // clean.
    const struct {
        QString op;
        std::optional<QJsonObject> body;
        int status;
        QString message;
    } cases[] = {
        {"clean", QJsonObject{{"kind", "trash"}, {"paths", QJsonArray{"/a.iso"}}}, 400, "Nothing to clean"},
        {"clean", QJsonObject{{"kind", "appCaches"}, {"paths", QJsonArray{}}}, 400, "Nothing to clean"},
        {"clean", QJsonObject{{"kind", "bigFiles"}, {"paths", "/a.iso"}}, 400, "Nothing to clean"},
        {"clean", QJsonObject{{"kind", "bigFiles"}, {"paths", QJsonArray{"/b.iso"}}}, 409, "Already gone"},
        {"clean", std::nullopt, 404, "Unknown space route"},
        {"state", QJsonObject{}, 404, "Unknown space route"},
        {"format", QJsonObject{}, 404, "Unknown space route"},
    };
    for (const auto& c : cases) {
        try {
            await(client->space(c.op, c.body));
            ADD_FAILURE() << c.op.toStdString() << " was answered";
        } catch (const PeerRequestException& e) {
            EXPECT_EQ(e.status(), c.status) << c.op.toStdString();
            EXPECT_EQ(e.message(), c.message) << c.op.toStdString();
        }
    }
    // Two of the refused requests named this very file, so a refusal must come before anything is
    // deleted.
    EXPECT_TRUE(QFileInfo::exists(m_root + QStringLiteral("/a.iso")));
}

TEST_F(SpaceRemoteRouteTest, OnlyADeviceWithFullAccessToTheWholeDeviceIsServed) {
    ASSERT_TRUE(QDir().mkpath(m_root + QStringLiteral("/docs")));
    // Each device lacks one half of what is needed: the first may only read, the second may edit
    // but is limited to one folder. Both get the same answer.
    const std::shared_ptr<SecurePeerClient> refused[] = {
        paired(PeerPermission::read), paired(PeerPermission::edit, QStringList{m_root + QStringLiteral("/docs")})};
    for (const auto& client : refused) {
        const auto remote = remoteOver(client);
        try {
            await(remote->scan());
            ADD_FAILURE() << "a limited device scanned";
        } catch (const PeerRequestException& e) {
            EXPECT_EQ(e.status(), 403);
            EXPECT_EQ(e.message(), QStringLiteral("Full access to the whole device"));
        }
    }
    // The service's own check holds on any other road to it.
    PeerSession scoped;
    scoped.permission = PeerPermission::edit;
    // The scope is the whole root and the permission is edit, yet the call is refused: having a
    // scope at all is what counts, not how much it covers.
    scoped.scope = QStringList{m_root};
    EXPECT_THROW(await(SpaceRemote::answer(local.get(), m_root, scoped, QStringLiteral("state"), {}, false)),
                 PeerRequestException);
    // Covers the loop above as well: none of the refused calls left a scan behind on the serving
    // side.
    EXPECT_FALSE(local->lastScan());
}

} // namespace
} // namespace parvolan
