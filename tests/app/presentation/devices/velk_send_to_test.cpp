/*
 * Checks how picked files are sent to a linked device, from the order of the choices and the
 * wording of the toasts up to real transfers and a QML scene driven by keys. The rule tests call
 * static functions of the model and need no devices. The fixture links A to B and records the
 * toasts in `shown`; a send through the model runs over A's links, B answers as ownerAnswers() was
 * told beforehand, and the result comes back as a toast. Tests therefore wait for `shown` to reach
 * a size before they look at what B received.
 */
#include "app/presentation/devices/devices_context.h"
#include "app/presentation/devices/velk_device_link_facts.h"
#include "app/presentation/devices/velk_send_to.h"
#include "app/presentation/connect_kit/velk_device_tone.h"
#include "app/presentation/transfers/velk_transfer_corner.h"
#include "app/services/device_links/transfer_observer.h"
#include "app/services/peer/client/peer_send.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/common/peer_errors.h"
#include "app/services/transfers/transfer_center.h"
#include "tests/app/presentation/kit/manual_kit_timer.h"
#include "tests/support/hub_test_support.h"
#include "tests/support/qt_warnings.h"
#include "tests/support/quick_items.h"
#include "tests/support/test_env.h"
#include "tests/support/test_services.h"
#include "tests/support/two_hubs.h"

#include <QDir>
#include <QFile>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace parvolan {
namespace {

using namespace std::chrono_literals;
using test::await;
using test::runUntil;
using Tone = VelkToasts::Tone;

SendChoice target(QString id, bool connected, bool canReceive) {
    SendChoice t;
    t.id = id;
    t.name = id;
    t.connected = connected;
    t.canReceive = canReceive;
    return t;
}

QStringList idsOf(const QList<SendChoice>& targets) {
    QStringList ids;
    for (const SendChoice& t : targets)
        ids << t.id;
    return ids;
}

// Within the connected ones, "mac" and "phone" keep their given order and "old" drops behind them
// because it takes no files. The nearby section is not sorted that way: "near-old" stays ahead of
// "near".
TEST(VelkSendToRules, ConnectedDevicesThatTakeFilesComeFirstAndNearbyOnesApart) {
    const QList<SendChoice> targets = {target("old", true, false), target("mac", true, true),
                                       target("near-old", false, false), target("phone", true, true),
                                       target("near", false, true)};
    EXPECT_EQ(idsOf(VelkSendToModel::connectedSection(targets)), (QStringList{"mac", "phone", "old"}));
    EXPECT_EQ(idsOf(VelkSendToModel::nearbySection(targets)), (QStringList{"near-old", "near"}));
}

TEST(VelkSendToRules, EachWayASendEndsHasOneToast) {
    // Takes the error by its own type, so that make_exception_ptr stores exactly that type. A
    // parameter of a base class would slice it, and sendFailureOf could no longer tell the
    // failures apart.
    const auto outcome = [](auto error) {
        return VelkSendToModel::outcomeOf(DeviceLinks::sendFailureOf(std::make_exception_ptr(error)), "Pixel");
    };
    // The name sits isolated inside each sentence.
    const QString pixel = QStringLiteral("\u2068Pixel\u2069");
    // An unanswered and a declined inbox share one sentence, while SendUnanswered has its own. A
    // FileSystemException's message reaches the user word for word; the format error and the
    // unknown one are replaced by a general sentence, so "bad json" is not shown. An empty failure
    // means success.
    const struct {
        VelkSendToModel::Outcome got;
        QString text;
        Tone tone;
    } cases[] = {
        {outcome(SendPartial(2, 3)), "Sent 2 of 3 files to " + pixel, Tone::Warning},
        {outcome(SendStopped()), "Stopped sending to " + pixel, Tone::Neutral},
        {outcome(SendUnanswered()), pixel + " did not answer", Tone::Warning},
        {outcome(InboxUnanswered()), pixel + " said no", Tone::Warning},
        {outcome(InboxDeclined()), pixel + " said no", Tone::Warning},
        {outcome(SendNeedsUpdate()), "Update Parvolan on " + pixel + " first", Tone::Warning},
        {outcome(SendNotConnected()), pixel + " is not connected", Tone::Warning},
        {outcome(FileSystemException("The other device could not save them")), "The other device could not save them",
         Tone::Danger},
        {outcome(PeerFormatException("bad json")), "Something went wrong. Try again.", Tone::Danger},
        {outcome(std::runtime_error("odd")), "Something went wrong. Try again.", Tone::Danger},
        {VelkSendToModel::outcomeOf(std::nullopt, "Pixel"), "Sent to " + pixel, Tone::Success},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.got.text, c.text);
        EXPECT_EQ(c.got.tone, c.tone) << c.text.toStdString();
    }
}

// Two hubs in one process on loopback: A sends B two picked files through the sheet's model,
// while the transfer corner on A follows the send.
class VelkSendToTest : public ::testing::Test {
protected:
    // The toast recorder is connected before any device exists, so no toast is missed. Both hubs
    // must be up nearby and B's answer to the request in place before A connects with B's code.
    void SetUp() override {
        toasts.setHasLayer(true);
        // `changed` can come more than once for one toast, so a message equal to the last recorded
        // one is skipped. Tests that wait for a size of `shown` rely on neighbouring toasts having
        // different texts.
        QObject::connect(&toasts, &VelkToasts::changed, [this] {
            if (toasts.phase() == VelkToasts::Phase::Shown && (shown.isEmpty() || shown.last().first != toasts.message()))
                shown.append({toasts.message(), toasts.tone()});
        });
        const quint16 pa = test::freeUdpPort();
        const quint16 pb = test::freeUdpPort();
        const auto quick = [](test::DeviceOptions& options) { options.features.inbox.ownerWait = 5'000ms; };
        // The two devices get the same pair of ports in opposite order, so that they point at each
        // other.
        a = std::make_unique<test::Device>(dir.path() + "/A", "A", pa, pb, nullptr);
        b = std::make_unique<test::Device>(dir.path() + "/B", "B", pb, pa, quick);
        await(a->hub->startNearby());
        await(b->hub->startNearby());
        // Grants at once with a default PeerGrant, without a person to ask. The lambda captures
        // nothing, which matters for a coroutine: captures live in the lambda object, not in the
        // coroutine's frame.
        b->hub->hooks().askNearby = [](std::shared_ptr<PeerRequest>) -> Task<std::optional<PeerGrant>> {
            co_return PeerGrant{};
        };
        const auto result = a->pairing->connect(b->codeLink());
        ASSERT_TRUE(await(result.future()));
        // The connect result tells A's side. B's own list is waited for separately, so that tests
        // start with the link known at both ends.
        ASSERT_TRUE(runUntil([&] { return b->hub->devices().size() == 1; }));
    }
    // Runs before the fixture's members are destroyed, so events left behind by the two devices
    // are handled while the toasts and the temporary folder still exist.
    void TearDown() override {
        a.reset();
        b.reset();
        test::drainEvents();
    }
    // Writes `size` bytes into A's own files folder. The QFile closes as the function returns, so
    // the content is flushed before the caller uses the path.
    QString makeFile(const QString& name, qint64 size) {
        const QString path = a->folder + "/files/" + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(size, 'x'));
        return path;
    }

    // Declared first and so destroyed last, since both devices keep their folders inside it.
    QTemporaryDir dir;
    // The sheets read their toasts from these, which show on a hand-moved timer.
    test::TestServices services{test::TestServices::Options{{}, std::make_unique<test::ManualKitTimer>(), {}}};
    // Refers into `services`, which must stay declared above it.
    VelkToasts& toasts = services.toasts;
    std::unique_ptr<test::Device> a;
    std::unique_ptr<test::Device> b;
    QList<std::pair<QString, Tone>> shown;
};

// A device page's heading reads the device behind its link: its colour and how it is linked;
// a link the hub does not hold tells nothing.
TEST_F(VelkSendToTest, ADevicesHeadingFactsAreThoseOfTheDeviceBehindTheLink) {
    const QList<LinkedDevice> linked = a->links->devices();
    ASSERT_EQ(linked.size(), 1);
    ASSERT_FALSE(linked.first().fingerprint.isEmpty());
    VelkDeviceLinkFacts facts(a->links.get());
    facts.setFingerprint(linked.first().fingerprint);
    EXPECT_TRUE(facts.known());
    EXPECT_EQ(facts.tone(), VelkDeviceTone::of(linked.first().key));
    // An unknown platform counts as not a computer: the optional is tested before it is read.
    EXPECT_EQ(facts.computer(), linked.first().platform && VelkDeviceLinkFacts::isComputer(*linked.first().platform));
    EXPECT_EQ(facts.cable(), linked.first().cabled);
    // The same object is pointed at another fingerprint, so facts of the earlier device must not
    // linger.
    facts.setFingerprint(QStringLiteral("not-a-link"));
    EXPECT_FALSE(facts.known());
    EXPECT_TRUE(VelkDeviceLinkFacts::isComputer(QStringLiteral("linux")));
    EXPECT_FALSE(VelkDeviceLinkFacts::isComputer(QStringLiteral("android")));
}

TEST_F(VelkSendToTest, PickedFilesReachTheChosenDeviceAndTheCornerGoesFromProgressToSent) {
    // Set before the send, as B answers the offer as soon as it comes.
    b->ownerAnswers(InboxDecision::accept);
    TransferCenter center(*a->settings);
    // Reports flow from A's sends through the observer into the center, and the corner reads the
    // center. The observer has to be started before the send for the corner to see it from the
    // beginning.
    TransferObserver observer(center, *a->features->inboxReports(), *a->sends, *a->peerSends);
    observer.start();
    // The corner gets timers that move by hand, and the test moves none, so no timeout changes the
    // corner while it is being checked.
    VelkTransferCornerModel corner(center, *a->settings, [] { return std::make_unique<test::ManualKitTimer>(); });
    QStringList seen;
    QObject::connect(&corner, &VelkTransferCornerModel::changed, [&] {
        if (!corner.hasJobs())
            return;
        // Repeated reports of one state collapse into one entry. "sent" here just means that there
        // are jobs and none is moving; the pill's label and tone further down tell that it went
        // well.
        const QString state = corner.anyMoving() ? "progress" : "sent";
        if (seen.isEmpty() || seen.last() != state)
            seen << state;
    });

    VelkSendToModel model(a->links.get(), toasts);
    model.setPaths({makeFile("one.txt", 300'000), makeFile("two.jpg", 1000)});
    EXPECT_EQ(model.title(), "Send 2 files");
    const QVariantList connected = model.connected();
    ASSERT_EQ(connected.size(), 1);
    const QVariantMap row = connected.first().toMap();
    EXPECT_EQ(row.value("name"), "B");
    EXPECT_EQ(row.value("status"), "Connected");
    EXPECT_TRUE(model.choose(row.value("id").toString()));

    model.send(row.value("id").toString());
    // The first toast is the question to B and the second is the outcome, so a size of 2 marks the
    // end of the send.
    ASSERT_TRUE(runUntil([&] { return shown.size() == 2; }, 30'000));
    EXPECT_EQ(shown[0], std::make_pair(QString("Asking \u2068B\u2069"), Tone::Neutral));
    EXPECT_EQ(shown[1], std::make_pair(QString("Sent to \u2068B\u2069"), Tone::Success));
    EXPECT_EQ(b->offered.size(), 2);
    EXPECT_EQ(b->receivedNames(), (QStringList{"one.txt", "two.jpg"}));

    // Waited for on its own, because the corner learns of the end through the observer and the
    // center, not through the toast.
    ASSERT_TRUE(runUntil([&] { return !corner.anyMoving() && corner.hasJobs(); }));
    EXPECT_EQ(seen.first(), "progress");
    EXPECT_EQ(seen.last(), "sent");
    EXPECT_EQ(corner.pill().value("label"), "Sent to B");
    EXPECT_EQ(corner.pill().value("tone"), "success");
    // The history's last save ends before A's settings go.
    await(center.flush());
}

// A device only heard nearby pairs in the pairing sheet first; the send then goes to the
// device that pairing connected, found by the fingerprint the sheet paired with.
TEST_F(VelkSendToTest, AfterThePairingSheetTheSendGoesToTheDeviceItConnected) {
    b->ownerAnswers(InboxDecision::accept);
    VelkSendToModel model(a->links.get(), toasts);
    model.setPaths({makeFile("one.txt", 1000)});
    const QList<LinkedDevice> rows = a->links->devices();
    ASSERT_EQ(rows.size(), 1);
    ASSERT_TRUE(rows.first().open);
    // Already connected: nothing to pair.
    EXPECT_TRUE(model.pairingTarget(rows.first().key).isEmpty());

    const QString fingerprint = rows.first().fingerprint;
    // The id given here is not the row's, and only the fingerprint matches the linked device.
    // Arrival at B thus shows that the lookup goes by fingerprint.
    model.sendPaired({{"name", "B"}, {"id", "id-it-had-nearby"}, {"fingerprint", fingerprint}});
    ASSERT_TRUE(runUntil([&] { return shown.size() == 2; }, 30'000));
    EXPECT_EQ(shown[1], std::make_pair(QString("Sent to \u2068B\u2069"), Tone::Success));
    EXPECT_EQ(b->receivedNames(), QStringList{"one.txt"});

    // A string of 64 zeros that matches no linked device. With nobody to ask there is no "Asking"
    // toast, so this send adds one entry, from 2 to 3, and not two.
    model.sendPaired({{"name", "Gone"}, {"id", "x"}, {"fingerprint", QString("00").repeated(32)}});
    ASSERT_TRUE(runUntil([&] { return shown.size() == 3; }));
    EXPECT_EQ(shown[2], std::make_pair(QString("\u2068Gone\u2069 is not connected"), Tone::Warning));
    EXPECT_EQ(b->receivedNames(), QStringList{"one.txt"});
}

TEST_F(VelkSendToTest, ARefusalEndsInOneToastAndNothingArrives) {
    b->ownerAnswers(InboxDecision::decline);
    VelkSendToModel model(a->links.get(), toasts);
    model.setPaths({makeFile("one.txt", 10)});
    EXPECT_EQ(model.title(), "Send 1 file");
    EXPECT_EQ(model.fileName(), "one.txt");
    const QString id = model.connected().first().toMap().value("id").toString();
    model.send(id);
    ASSERT_TRUE(runUntil([&] { return shown.size() == 2; }, 30'000));
    EXPECT_EQ(shown[1], std::make_pair(QString("\u2068B\u2069 said no"), Tone::Warning));
    EXPECT_TRUE(b->receivedNames().isEmpty());
    // Lets queued events run first, so that a late toast with another text would still be recorded
    // before the size is compared again.
    test::drainEvents();

    EXPECT_EQ(shown.size(), 2);
}

// start() reads `root` at the moment it is called, so the test sets the property before invoking
// it.
const QByteArray kSendFlowScene = R"(
import QtQuick
import Parvolan.Kit
import Parvolan.Devices

Item {
    id: scene
    property string root: ""
    VelkSendFlow { id: flow }
    VelkOverlayHost { id: host }
    function start() { flow.pickAndSend(scene.root) }
}
)";

// Accessible.name is an attached property, which QObject::property() cannot read by that name. It
// is evaluated as a QML expression in the item's own context instead.
QString accessibleName(QQuickItem* item) {
    QQmlExpression name(qmlContext(item), item, QStringLiteral("Accessible.name"));
    return name.evaluate().toString();
}

// The owner's whole way by keyboard alone: tick two files in the picker, share them, choose
// the device in the send-to sheet; every control on the way is announced by name.
TEST_F(VelkSendToTest, PickingAndSendingWorkByKeyboardAlone) {
    b->ownerAnswers(InboxDecision::accept);
    const QString one = makeFile("one.txt", 2000);
    const QString two = makeFile("two.jpg", 1000);
    ASSERT_TRUE(QDir(a->folder + "/files").mkpath("album"));
    DevicesContext devices = services.devicesContext();
    devices.links = a->links.get();
    // The scope sits outside the inner block, so the context with A's links is in place before the
    // scene is created and lasts until it is gone.
    const DevicesContextScope devicesScope(devices);
    test::QtWarningCapture capture;
    capture.start();
    {
        // Order matters in this block: the scene is declared after the window and the engine, so
        // it is destroyed before either of them.
        QQuickWindow window;
        window.resize(900, 760);
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData(kSendFlowScene, QUrl(QStringLiteral("qrc:/send_flow_test.qml")));
        std::unique_ptr<QObject> made(component.create());
        auto* scene = qobject_cast<QQuickItem*>(made.get());
        ASSERT_TRUE(scene) << component.errorString().toStdString();
        // Gives the scene a visual parent so that it is drawn in the window. Ownership stays with
        // `made`.
        scene->setParentItem(window.contentItem());
        scene->setSize(QSizeF(900, 760));
        scene->setProperty("root", a->folder + "/files");
        window.show();
        window.requestActivate();
        // Key focus needs an active window; without it activeFocusItem() would not follow the tabs
        // below.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        QMetaObject::invokeMethod(scene, "start");

        // Tabs until the control named `name` has the focus; null when a round of tabs never
        // reaches it.
        const auto tabTo = [&](const QString& name) -> QQuickItem* {
            // Looks before it tabs, so a control that already has the focus is returned without
            // moving on. The limit of 40 tabs keeps a missing control from looping forever.
            for (int i = 0; i < 40; ++i) {
                QQuickItem* focused = window.activeFocusItem();
                if (focused && focused->objectName() == name)
                    return focused;
                QTest::keyClick(&window, Qt::Key_Tab);
                QTest::qWait(5);
            }
            return nullptr;
        };
        // The picker needs time to open and list the folder, so whole rounds of tabs are repeated
        // until the dot turns up. The focus is then left on it, which the next line relies on.
        ASSERT_TRUE(runUntil([&] { return tabTo("pickerDot-one.txt") != nullptr; }));
        QQuickItem* dot = window.activeFocusItem();
        EXPECT_EQ(accessibleName(dot), "Share one.txt");
        // A send takes files: the folder's row is there to open, with nothing to tick.
        EXPECT_TRUE(test::findItem(window.contentItem(), "pickerRow-album"));
        EXPECT_FALSE(test::findItem(window.contentItem(), "pickerDot-album"));
        QTest::keyClick(&window, Qt::Key_Space);
        // The same item is read again: Space toggles the tick, and the announced name turns from
        // the offer to share into the offer to undo it.
        EXPECT_EQ(accessibleName(dot), "Unshare one.txt");
        ASSERT_TRUE(tabTo("pickerDot-two.jpg"));
        QTest::keyClick(&window, Qt::Key_Space);
        QQuickItem* share = tabTo("pickerShare");
        ASSERT_TRUE(share);
        EXPECT_EQ(accessibleName(share), "Share 2 items");
        QTest::keyClick(&window, Qt::Key_Return);

        // Rows of the send-to sheet are named after the target's id, so the id is taken from A's
        // own list of targets. The sheet opens after the picker is done, hence the repeated
        // tabbing.
        const QString row = "send-" + a->sends->sendTargets().first().id;
        ASSERT_TRUE(runUntil([&] { return tabTo(row) != nullptr; }));
        EXPECT_EQ(accessibleName(window.activeFocusItem()), "B, Connected");
        QTest::keyClick(&window, Qt::Key_Return);

        ASSERT_TRUE(runUntil([&] { return shown.size() == 2; }, 30'000));
        EXPECT_EQ(shown[1], std::make_pair(QString("Sent to \u2068B\u2069"), Tone::Success));
        EXPECT_EQ(b->receivedNames(), (QStringList{"one.txt", "two.jpg"}));
    }
    // The scene, engine and window are gone by now. Draining the events lets deferred deletions
    // run too, so warnings from the teardown are counted in the check below.
    test::drainEvents();
    EXPECT_TRUE(capture.warnings.isEmpty()) << capture.warnings.join('\n').toStdString();
}

} // namespace
} // namespace parvolan
