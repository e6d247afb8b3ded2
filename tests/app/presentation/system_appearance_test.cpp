/*
 * Tests SystemAppearance against a fake settings portal on a real D-Bus daemon started for each
 * test. The fixture starts the daemon and reads its address, portalBus() puts a fake on it, and
 * follow() then reads the starting values over a second connection. Later changes travel as
 * SettingChanged signals sent by announce(). Both ends live in this process, so replies and
 * signals arrive only while runUntil turns the event loop.
 */
#include "app/presentation/theme/system_appearance.h"
#include "tests/support/test_env.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvolan;
using parvolan::test::runUntil;

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
// Q_CLASSINFO in both fakes spells this name out again, as it needs a literal; the two must agree,
// or signals and calls would use different interfaces.
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kGnome = QStringLiteral("org.gnome.desktop.interface");

// A stand-in for the desktop portal's settings, with whatever values a test gives it.
class FakeSettings : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    QMap<QString, QVariant> values; // "group/key" → value

public slots:
    QDBusVariant ReadOne(const QString& group, const QString& key) { return lookup(group, key); }

protected:
    // Not a slot, so ExportAllSlots keeps it off the bus and callers see only ReadOne.
    QDBusVariant lookup(const QString& group, const QString& key) {
        const auto found = values.constFind(group + QLatin1Char('/') + key);
        if (found == values.constEnd()) {
            // Once an error reply is sent, Qt ignores what the slot returns, so the empty value
            // below never reaches the caller.
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                           QStringLiteral("no such key"));
            return {};
        }
        return QDBusVariant(*found);
    }
};

// An older portal: only Read, which wraps the value in a second variant.
class FakeLegacySettings : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    QMap<QString, QVariant> values;

public slots:
    // With no ReadOne slot here, a call to that method fails on the bus and the client has to turn
    // to this one.
    QDBusVariant Read(const QString& group, const QString& key) {
        const auto found = values.constFind(group + QLatin1Char('/') + key);
        if (found == values.constEnd()) {
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                           QStringLiteral("no such key"));
            return {};
        }
        // The inner variant holds the value and the outer one is the return type, so the client
        // must unwrap twice, against once for ReadOne.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(*found)));
    }
};

// A private message bus for one test, so nothing reaches the desktop of whoever runs it.
class PrivateBusTest : public ::testing::Test {
protected:
    QTemporaryDir folder;
    QProcess daemon;
    QString address;

    // The order matters: the config has to be written and closed before the daemon reads it, and
    // the address exists only once the daemon has printed it. A failure or skip here keeps the
    // test body from running, but TearDown still runs.
    void SetUp() override {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (program.isEmpty())
            GTEST_SKIP() << "dbus-daemon is not installed";
        // No service folders: a name nobody owns must never start a real program.
        const QString config = folder.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(
            QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
                .arg(folder.path())
                .toUtf8());
        file.close();
        // --nofork keeps the daemon as this QProcess's own child, so that terminate() reaches it.
        // --print-address writes the address to its standard output, where it is read below.
        daemon.start(program, {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                               QStringLiteral("--print-address")});
        ASSERT_TRUE(daemon.waitForStarted(10000));
        // Waits for a whole line, so that half an address is never read.
        ASSERT_TRUE(runUntil([&] { return daemon.canReadLine(); }, 10000));
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        ASSERT_FALSE(address.isEmpty());
    }
    void TearDown() override {
        // Qt keeps connections by name for the whole process, and connectToBus returns an existing
        // one of the same name. Without this, the next test would get a connection to the daemon
        // that ends here.
        for (const char* name : {"portal", "client"})
            QDBusConnection::disconnectFromBus(QString::fromLatin1(name));
        // Not running after a skipped or failed start, when there is nothing to stop.
        if (daemon.state() != QProcess::NotRunning) {
            daemon.terminate();
            daemon.waitForFinished(5000);
        }
    }

    // Call this before follow(), so that the first read finds an owner. The object is registered
    // before the name, so whoever sees the name can already reach it. The checks are EXPECT
    // because gtest's ASSERT needs a function that returns void.
    QDBusConnection portalBus(QObject* settings) {
        QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("portal"));
        EXPECT_TRUE(bus.isConnected());
        EXPECT_TRUE(bus.registerObject(kPath, settings, QDBusConnection::ExportAllSlots));
        EXPECT_TRUE(bus.registerService(kService));
        return bus;
    }
    // A connection of its own, so that calls and signals pass through the daemon as they would
    // between two programs.
    QDBusConnection clientBus() { return QDBusConnection::connectToBus(address, QStringLiteral("client")); }

    // Sends one change as the portal does: group, key, and the value wrapped in a variant. This
    // does not touch the fake's `values`, so a later read would still give the old one.
    static void announce(QDBusConnection bus, const QString& group, const QString& key,
                         const QVariant& value) {
        QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("SettingChanged"));
        signal << group << key << QVariant::fromValue(QDBusVariant(value));
        ASSERT_TRUE(bus.send(signal));
    }
};

TEST_F(PrivateBusTest, ReadsThePortalAndFollowsItsChanges) {
    FakeSettings settings;
    settings.values.insert(kAppearance + QStringLiteral("/color-scheme"), uint(1));
    settings.values.insert(kGnome + QStringLiteral("/enable-animations"), false);
    QDBusConnection portal = portalBus(&settings);

    SystemAppearance appearance;
    appearance.follow(clientBus());
    // The first read is asynchronous, so both starting values are waited for; 1 means dark, and
    // animations switched off sets the second flag.
    ASSERT_TRUE(runUntil([&] { return appearance.isDark() && appearance.animationsDisabled(); }));

    announce(portal, kAppearance, QStringLiteral("color-scheme"), uint(2)); // prefers light
    ASSERT_TRUE(runUntil([&] { return !appearance.isDark(); }));
    announce(portal, kGnome, QStringLiteral("enable-animations"), true);
    ASSERT_TRUE(runUntil([&] { return !appearance.animationsDisabled(); }));
    // Other settings and values of the wrong type change nothing.
    announce(portal, kGnome, QStringLiteral("color-scheme"), uint(1));
    announce(portal, kGnome, QStringLiteral("enable-animations"), QStringLiteral("false"));
    // Signals from one sender arrive in the order sent, so once this one shows, the ones before it
    // have been handled. Without it, the check below could pass simply by running too early.
    announce(portal, kAppearance, QStringLiteral("color-scheme"), uint(1)); // a marker that comes last
    ASSERT_TRUE(runUntil([&] { return appearance.isDark(); }));
    EXPECT_FALSE(appearance.animationsDisabled());
}

TEST_F(PrivateBusTest, HighContrastFromEitherThePortalOrTheAccessibilitySwitch) {
    const QString a11y = QStringLiteral("org.gnome.desktop.a11y.interface");
    FakeSettings settings;
    settings.values.insert(kAppearance + QStringLiteral("/contrast"), uint(1));
    QDBusConnection portal = portalBus(&settings);

    SystemAppearance appearance;
    int changes = 0;
    // Connected before follow(), so the change caused by the first read is counted too.
    QObject::connect(&appearance, &SystemAppearance::highContrastChanged, [&] { ++changes; });
    appearance.follow(clientBus());
    ASSERT_TRUE(runUntil([&] { return appearance.highContrast(); }));

    // The switch turning on while the portal already says high is no change; the portal
    // dropping to no preference leaves it on while the switch is on.
    announce(portal, a11y, QStringLiteral("high-contrast"), true);
    // Now only the switch holds high contrast on.
    announce(portal, kAppearance, QStringLiteral("contrast"), uint(0));
    announce(portal, kAppearance, QStringLiteral("color-scheme"), uint(1)); // a marker that comes last
    ASSERT_TRUE(runUntil([&] { return appearance.isDark(); }));
    EXPECT_TRUE(appearance.highContrast());
    // One change from the first read; the two announcements above altered the sources but not the
    // combined result.
    EXPECT_EQ(changes, 1);

    announce(portal, a11y, QStringLiteral("high-contrast"), QStringLiteral("false")); // not a boolean
    // The portal already says no preference, so turning the switch off removes the last source and
    // gives the second change.
    announce(portal, a11y, QStringLiteral("high-contrast"), false);
    ASSERT_TRUE(runUntil([&] { return !appearance.highContrast(); }));
    EXPECT_EQ(changes, 2);
}

TEST_F(PrivateBusTest, AnOlderPortalIsReadThroughRead) {
    FakeLegacySettings settings;
    settings.values.insert(kAppearance + QStringLiteral("/color-scheme"), uint(1));
    settings.values.insert(kGnome + QStringLiteral("/enable-animations"), false);
    // The returned handle may be dropped: Qt holds the connection under its name until TearDown
    // disconnects it.
    portalBus(&settings);

    SystemAppearance appearance;
    appearance.follow(clientBus());
    // Both flags turn only if the doubly wrapped values are unwrapped down to the number and the
    // boolean.
    ASSERT_TRUE(runUntil([&] { return appearance.isDark() && appearance.animationsDisabled(); }));
}

} // namespace

#include "system_appearance_test.moc"
