#pragma once

#include "host/velk_awake.h"
#include "tests/support/private_bus.h"
#include "tests/support/test_env.h"
#include "toolkit/messenger.h"

#include <QDBusConnection>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <memory>

namespace parvolan::test {

// The session's notification service as a desktop runs it: it records what it was asked and
// keeps the notifications it shows. A test emits ActionInvoked as the desktop does on a click.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Shown {
        QString app;
        uint replaces = 0;
        QString title;
        QString text;
        QStringList actions;
        QVariantMap hints;
        int timeout = -1;
    };
    QList<Shown> notified;
    QList<uint> closed;
    QMap<uint, Shown> open;
    uint lastId = 0;
    QStringList capabilities{QStringLiteral("actions"), QStringLiteral("persistence")};

public slots:
    uint Notify(const QString& app, uint replaces, const QString&, const QString& title, const QString& text,
                const QStringList& actions, const QVariantMap& hints, int timeout) {
        const Shown shown{app, replaces, title, text, actions, hints, timeout};
        notified.append(shown);
        const uint id = replaces != 0 && open.contains(replaces) ? replaces : ++lastId;
        open.insert(id, shown);
        return id;
    }
    void CloseNotification(uint id) {
        closed.append(id);
        if (open.remove(id))
            emit NotificationClosed(id, 3);
    }
    QStringList GetCapabilities() { return capabilities; }
    // libnotify asks this before its first notification.
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion) {
        vendor = QStringLiteral("Test");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("Test notifications");
    }

signals:
    void ActionInvoked(uint id, const QString& action);
    void NotificationClosed(uint id, uint reason);
    // A desktop that offers "inline-reply" sends what the person typed on a notification.
    void NotificationReplied(uint id, const QString& text);
};

// A desktop of the test's own for the host's notifications: a private bus with the fake
// service, the host's connection to it, the keep-awake reasons the notifications share their
// channel with, and a messenger whose library end drives them.
class PrivateDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus.start()) << "dbus-daemon (package dbus-daemon) is needed";
        services = std::make_unique<QDBusConnection>(bus.connect(QStringLiteral("desktop")));
        ASSERT_TRUE(services->isConnected());
        ASSERT_TRUE(services->registerService(QStringLiteral("org.freedesktop.Notifications")));
        ASSERT_TRUE(services->registerObject(QStringLiteral("/org/freedesktop/Notifications"), &desktop,
                                             QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        client = std::make_unique<QDBusConnection>(bus.connect(QStringLiteral("host")));
        settings = std::make_unique<QSettings>(dir.filePath(QStringLiteral("host.conf")), QSettings::IniFormat);
        inhibitor = std::make_unique<SessionInhibitor>(*client);
        awake = std::make_unique<VelkAwake>(*settings, *inhibitor);
    }

    PrivateBus bus;
    std::unique_ptr<QDBusConnection> services;
    std::unique_ptr<QDBusConnection> client;
    FakeNotifications desktop;
    QTemporaryDir dir{sandboxRoot() + QStringLiteral("/notifications-XXXXXX")};
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<SessionInhibitor> inhibitor;
    std::unique_ptr<VelkAwake> awake;
    toolkit::Messenger messenger;
};

} // namespace parvolan::test
