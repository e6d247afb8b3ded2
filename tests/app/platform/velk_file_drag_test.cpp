/*
 * Checks file dragging between the host and the library's drop zones, and the pasteboard calls on
 * the same channel. Host messages about a drag go through hostSends() to VelkFileDrag, which picks
 * a registered zone, filters the paths and answers; FakeZone records what reached it. The other
 * way round, calls made by the library are stored in sent and answered with hostAnswer. Zones have
 * to be registered before the host sends, since listening begins with the first one.
 */
#include "app/platform/velk_file_drag.h"
#include "app/platform/velk_pasteboard.h"

#include "app/core/host/platform_channels.h"
#include "toolkit/messenger.h"
#include "toolkit/method_channel.h"

#include "tests/support/test_env.h"

#include <QRectF>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace parvolan;
using parvolan::test::await;
using parvolan::test::drainEvents;
using parvolan::test::runUntil;

namespace {

const QString kFilesChannel = QStringLiteral("parvolan/files");

// A rectangular drop zone whose public fields steer it and keep what it was given, so a test can
// hide it, make its drop fail, and read the last drop.
class FakeZone : public VelkDropZone {
public:
    FakeZone(QString folder, QRectF area, bool acceptsOwn)
        : m_folder(std::move(folder))
        , m_area(area)
        , m_acceptsOwn(acceptsOwn) {}

    QString folder() const override { return m_folder; }
    bool acceptsOwn() const override { return m_acceptsOwn; }
    bool takesDrops() const override { return showing; }
    bool contains(QPointF point) const override { return m_area.contains(point); }
    void setHovering(bool value) override { hovering = value; }
    Task<void> onDrop(QStringList paths, bool copy) override {
        // Recorded before the failure is thrown, so a failed drop still shows what was handed
        // over.
        dropped = paths;
        copied = copy;
        if (fails)
            throw std::runtime_error("disk full");
        // Makes the function a coroutine, so the exception above arrives when the task is awaited.
        co_return;
    }

    bool showing = true;
    bool hovering = false;
    bool fails = false;
    QStringList dropped;
    // Empty until the first drop, which keeps "nothing dropped yet" apart from a move, recorded as
    // false.
    std::optional<bool> copied;

private:
    QString m_folder;
    QRectF m_area;
    bool m_acceptsOwn;
};

class VelkFileDragTest : public ::testing::Test {
protected:
    void SetUp() override {
        PlatformChannels::install(&messenger.libraryEnd());
        // Each call is stored with its arguments and gets the current hostAnswer, which is an
        // invalid QVariant until a test sets it.
        host.setMethodCallHandler([this](const toolkit::MethodCall& call, toolkit::MethodResult result) {
            sent.append({call.method, call.arguments});
            result.success(hostAnswer);
        });
    }
    void TearDown() override {
        PlatformChannels::install(nullptr);
    }

    // What the library answers to a call of the host; an error reads "<code>: <message>".
    QVariant hostSends(const QString& method, const QVariant& argument) {
        // The answer arrives through the event loop, so the outcome stays empty until the callback
        // runs. A plain success without a value comes back as an invalid QVariant, which tests
        // compare with QVariant().
        std::optional<toolkit::MethodOutcome> outcome;
        host.invokeMethod(method, argument, [&](toolkit::MethodOutcome o) { outcome = std::move(o); });
        EXPECT_TRUE(runUntil([&] { return outcome.has_value(); }));
        // The checks below look into the outcome, so an answer that never came has to leave here.
        if (!outcome)
            return QStringLiteral("<no answer>");
        if (const auto* error = std::get_if<toolkit::PlatformError>(&*outcome))
            return error->code + QStringLiteral(": ") + error->message;
        if (std::holds_alternative<toolkit::NotImplemented>(*outcome))
            return QStringLiteral("<not implemented>");
        return std::get<QVariant>(*outcome);
    }

    toolkit::Messenger messenger;
    toolkit::MethodChannel host{messenger.hostEnd(), kFilesChannel};
    QList<std::pair<QString, QVariant>> sent;
    QVariant hostAnswer;
};

TEST_F(VelkFileDragTest, KeepsOnlyWhatMayGoIntoTheFolder) {
    struct Case {
        const char* name;
        QString path;
        QString folder;
        bool copy;
        bool kept;
    };
    // The rule compares whole path steps: "/h/Docs2" begins with "/h/Docs" but is not inside it,
    // so it is kept. Copy matters only for a file already in the folder: "/h/Docs/a.txt" into
    // "/h/Docs" is kept as a copy and dropped as a move.
    const std::vector<Case> cases = {
        {"a folder onto itself", "/h/Docs", "/h/Docs", true, false},
        {"a folder into its own subfolder", "/h/Docs", "/h/Docs/Old", true, false},
        {"a look-alike name is not inside", "/h/Docs", "/h/Docs2", false, true},
        {"moving to where it already is", "/h/Docs/a.txt", "/h/Docs", false, false},
        {"copying to where it already is", "/h/Docs/a.txt", "/h/Docs", true, true},
        {"moving elsewhere", "/h/Docs/a.txt", "/h/Music", false, true},
        {"a trailing slash changes nothing", "/h/Docs/", "/h/Docs/Old", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A kept path comes back exactly as it was given.
        EXPECT_EQ(VelkFileDrag::keep({c.path}, c.folder, c.copy), c.kept ? QStringList{c.path} : QStringList{});
    }
}

TEST_F(VelkFileDragTest, DragOverFindsTheFrontZoneThatFitsTheOwnRule) {
    VelkFileDrag drag;
    // Both areas cover the point (10, 10), and the zone registered later counts as the one in
    // front. Front refuses the window's own drags, back accepts them.
    FakeZone back(QStringLiteral("/h/Back"), QRectF(0, 0, 100, 100), true);
    FakeZone front(QStringLiteral("/h/Front"), QRectF(0, 0, 50, 50), false);
    drag.registerZone(&back);
    drag.registerZone(&front);
    const QVariantList paths{QStringLiteral("/h/a.txt")};

    // Whole numbers serve as coordinates here and fractions further down; both must be read.
    EXPECT_EQ(hostSends("dragOver", QVariantMap{{"x", 10}, {"y", 10}, {"own", false}, {"paths", paths}}), true);
    EXPECT_TRUE(front.hovering);
    EXPECT_FALSE(back.hovering);

    // The window's own drag skips the zone that refuses it and lands on the one behind.
    EXPECT_EQ(hostSends("dragOver", QVariantMap{{"x", 10.0}, {"y", 10.0}, {"own", true}}), true);
    EXPECT_FALSE(front.hovering);
    EXPECT_TRUE(back.hovering);

    // A zone whose page is hidden never takes the drag; nor does a point without coordinates.
    back.showing = false;
    // With back hidden and front refusing own drags no zone is left, so the answer is false and
    // the earlier hover must be cleared too.
    EXPECT_EQ(hostSends("dragOver", QVariantMap{{"x", 10.0}, {"y", 10.0}, {"own", true}}), false);
    EXPECT_FALSE(back.hovering);
    EXPECT_EQ(hostSends("dragOver", QVariantMap{{"y", 10.0}}), false);

    back.showing = true;
    // Hovers back once more, so that dragExit has something to clear.
    hostSends("dragOver", QVariantMap{{"x", 10.0}, {"y", 10.0}, {"own", true}});
    EXPECT_EQ(hostSends("dragExit", {}), QVariant());
    EXPECT_FALSE(back.hovering);
}

TEST_F(VelkFileDragTest, ADropHandsTheZoneTheKeptPathsAndAFailedDropIsNotTaken) {
    VelkFileDrag drag;
    FakeZone zone(QStringLiteral("/h/Docs"), QRectF(0, 0, 100, 100), true);
    drag.registerZone(&zone);
    const QVariantList paths{QStringLiteral("/h/Docs/in.txt"), QStringLiteral("/h/out.txt")};

    // Without a copy flag the drop copies, as the drag showed it.
    EXPECT_EQ(hostSends("drop", QVariantMap{{"x", 5.0}, {"y", 5.0}, {"paths", paths}}), true);
    // in.txt already lies in the zone's folder, yet it stays in the list because copying a file to
    // where it is makes sense.
    EXPECT_EQ(zone.dropped, (QStringList{"/h/Docs/in.txt", "/h/out.txt"}));
    EXPECT_EQ(zone.copied, true);

    // A move leaves out the file already there.
    EXPECT_EQ(hostSends("drop", QVariantMap{{"x", 5.0}, {"y", 5.0}, {"paths", paths}, {"copy", false}}), true);
    EXPECT_EQ(zone.dropped, QStringList{"/h/out.txt"});
    EXPECT_EQ(zone.copied, false);

    // The only path is filtered out of this move, so nothing remains to hand over and the drop is
    // not taken.
    EXPECT_EQ(hostSends("drop", QVariantMap{{"x", 5.0}, {"y", 5.0}, {"paths", QVariantList{"/h/Docs/in.txt"}},
                                            {"copy", false}}),
              false);
    // x = 500 lies outside the zone, which is 100 wide.
    EXPECT_EQ(hostSends("drop", QVariantMap{{"x", 500.0}, {"y", 5.0}, {"paths", paths}}), false);

    zone.fails = true;
    // The zone's exception must become a plain false; the host is not sent an error.
    EXPECT_EQ(hostSends("drop", QVariantMap{{"x", 5.0}, {"y", 5.0}, {"paths", paths}}), false);
}

TEST_F(VelkFileDragTest, FilesMovedAwayAreAnnounced) {
    VelkFileDrag drag;
    FakeZone zone(QStringLiteral("/h"), QRectF(0, 0, 1, 1), true);
    drag.registerZone(&zone); // listening starts with the first zone
    QList<QStringList> moved;
    QObject::connect(&drag, &VelkFileDrag::movedAway, [&](const QStringList& paths) { moved.append(paths); });
    // Nothing was moved, so no signal may follow. The next call's empty path is left out, and one
    // signal with one path remains.
    hostSends("dragEnded", QVariantMap{{"paths", QVariantList{}}, {"moved", true}});
    hostSends("dragEnded", QVariantMap{{"paths", QVariantList{"/h/a.txt", ""}}, {"moved", true}});
    ASSERT_EQ(moved.size(), 1);
    EXPECT_EQ(moved[0], QStringList{"/h/a.txt"});
    EXPECT_EQ(hostSends("somethingNew", {}), QStringLiteral("<not implemented>"));
}

TEST_F(VelkFileDragTest, PromisedItemsAreWrittenByTheNewestEightDragsOnly) {
    VelkFileDrag drag;
    QList<std::pair<int, QString>> written;
    // Captures belong to the lambda object and not to the coroutine it starts, and written is held
    // by reference, so both have to outlast the writing.
    const auto writer = [&written](int index, QString path) -> Task<void> {
        written.append({index, path});
        if (path.endsWith(QLatin1String("bad")))
            throw std::runtime_error("The device went away");
        co_return;
    };
    // Ids count from 1, so nine drags get 1 to 9. Eight writers are kept, which leaves 2 to 9 and
    // drops that of drag 1.
    for (int i = 0; i < 9; ++i)
        await(drag.startPromised({{QStringLiteral("../notes.txt"), false}, {QStringLiteral("Photos"), true}}, writer));

    ASSERT_EQ(sent.size(), 9);
    EXPECT_EQ(sent[0].first, QStringLiteral("startPromiseDrag"));
    EXPECT_EQ(sent[0].second.toMap().value("id"), 1);
    // A name from another device cannot point outside the folder it is dropped in.
    EXPECT_EQ(sent[0].second.toMap().value("items").toList().value(0).toMap().value("name"),
              QStringLiteral(".._notes.txt"));
    EXPECT_FALSE(drag.hasWriter(1));

    EXPECT_EQ(hostSends("writePromise", QVariantMap{{"id", 1}, {"index", 0}, {"path", "/h/x"}}),
              QStringLiteral("gone: That drag is over. Drag the files again."));
    // Drag 9 still has its writer, but an index sent as text is not accepted as a number and gets
    // the same answer as a drag that is over.
    EXPECT_EQ(hostSends("writePromise", QVariantMap{{"id", 9}, {"index", "0"}, {"path", "/h/x"}}),
              QStringLiteral("gone: That drag is over. Drag the files again."));
    EXPECT_EQ(hostSends("writePromise", QVariantMap{{"id", 9}, {"index", 1}, {"path", "/h/Photos"}}), QVariant());
    // One entry shows that neither refused request reached the writer.
    EXPECT_EQ(written, (QList<std::pair<int, QString>>{{1, "/h/Photos"}}));
    // Drag 2 is the oldest one still kept. Its writer's exception text becomes the message of the
    // error the host receives.
    EXPECT_EQ(hostSends("writePromise", QVariantMap{{"id", 2}, {"index", 0}, {"path", "/h/bad"}}),
              QStringLiteral("failed: The device went away"));
}

TEST_F(VelkFileDragTest, AHostRefusingAPromiseDragDropsItsWriter) {
    // Replaces the handler from SetUp, so calls in this test are refused and not added to sent.
    host.setMethodCallHandler([](const toolkit::MethodCall&, toolkit::MethodResult result) {
        result.error(QStringLiteral("no_mouse"), QStringLiteral("The mouse button is up"));
    });
    VelkFileDrag drag;
    // The refusal does not come out of the await; the caller sees it only in the missing writer.
    await(drag.startPromised({{QStringLiteral("a.txt"), false}}, [](int, QString) -> Task<void> { co_return; }));
    EXPECT_FALSE(drag.hasWriter(1));
    // A plain drag's refusal is dropped quietly; an empty one sends nothing.
    await(drag.start({QStringLiteral("/h/a.txt")}));
    await(drag.start({}));
}

TEST_F(VelkFileDragTest, PasteboardAnswersTheHostsValuesOrNothing) {
    hostAnswer = QVariantList{QStringLiteral("/h/a.txt"), 7, QStringLiteral("/h/b.txt")};
    // The number in the list is skipped, while the paths around it keep their order.
    EXPECT_EQ(await(VelkPasteboard::readFiles()), (QStringList{"/h/a.txt", "/h/b.txt"}));
    // hostAnswer is still a list here. It is no number, so the stamp is empty and not zero.
    EXPECT_EQ(await(VelkPasteboard::stamp()), std::nullopt);
    hostAnswer = 42;
    EXPECT_EQ(await(VelkPasteboard::stamp()), 42);
    EXPECT_EQ(await(VelkPasteboard::changeCount()), 42);
    EXPECT_EQ(await(VelkPasteboard::holdText(QStringLiteral("hi"))), 42);
    EXPECT_EQ(sent.last(), (std::pair<QString, QVariant>{"holdText", QVariantMap{{"text", "hi"}}}));
    sent.clear();
    await(VelkPasteboard::writeFiles({}));
    // Writing no files sends nothing, so an empty list cannot disturb what the pasteboard holds.
    EXPECT_TRUE(sent.isEmpty());
    // Copied content written into a folder: only files the host made inside that folder count.
    hostAnswer = QVariantList{QStringLiteral("/h/p/Pasted text.txt"), QStringLiteral("/h/elsewhere.txt"),
                              QStringLiteral("/h/p/sub/x.txt"), QStringLiteral("/h/p/../q.txt"), 7};
    // Only a direct child of "/h/p" counts. "/h/p/sub/x.txt" lies too deep, and "/h/p/../q.txt"
    // begins with the folder's path but leads to "/h/q.txt".
    EXPECT_EQ(await(VelkPasteboard::copyInto(QStringLiteral("/h/p"))), QStringList{"/h/p/Pasted text.txt"});
    EXPECT_EQ(sent.last(), (std::pair<QString, QVariant>{"copyInto", QVariantMap{{"folder", "/h/p"}}}));

    // With no messenger installed the calls must still end, with an empty list or no value.
    // TearDown clears it again, which does no harm.
    PlatformChannels::install(nullptr);
    EXPECT_EQ(await(VelkPasteboard::readFiles()), QStringList{});
    EXPECT_EQ(await(VelkPasteboard::changeCount()), std::nullopt);
}

} // namespace
