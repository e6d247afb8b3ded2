#pragma once

#include "app/core/async/task.h"
#include "toolkit/method_channel.h"

#include <QList>
#include <QObject>
#include <QStringList>

#include <functional>
#include <optional>

namespace parvolan {

// One row of the connected devices as the status menu shows it.
struct MenuBarDevice {
    QString key; // "fp:<fingerprint>" or "session:<id>"
    QString name;
    bool hasClient = false;  // this computer browses the device
    bool hasSession = false; // the device browses this computer
    bool reconnecting = false;
    bool quiet = false; // the device has gone quiet
    bool canOpen = false; // its files open in this program (it has a client and a page for them)
};

// Browser sharing while its web file server runs.
struct MenuBarSharing {
    QString address; // empty when there is none
    int browsers = 0;
};

// The interface's side of the status item on "parvolan/menu_bar": sends the host a summary of
// the connections whenever it changes, and answers the menu's actions through the hooks the
// composition root installs (the connected-devices hub, sound, browser sharing). The host end
// of the same channel is the status item itself.
class VelkMenuBarChannel : public QObject {
    Q_OBJECT
public:
    struct Sources {
        std::function<bool()> visible;
        std::function<QList<MenuBarDevice>()> devices;
        std::function<QStringList()> sound;
        std::function<std::optional<MenuBarSharing>()> sharing;
    };
    struct Actions {
        std::function<void(QString key)> openDevice; // called only for a row that can open
        std::function<void(QString key)> disconnect;
        std::function<void()> disconnectAll;
        std::function<Task<void>(bool visible)> setVisible;
        std::function<void()> connect;
        std::function<Task<void>()> stopSharing;
        std::function<void()> stopSound;
    };

    explicit VelkMenuBarChannel(QObject* parent = nullptr);
    // Stops answering the host's calls.
    ~VelkMenuBarChannel() override;

    // Once: answers the host's calls from now on and sends the first summary.
    void start(Sources sources, Actions actions);
    bool started() const { return m_started; }
    // Something the summary reads changed: sends it when it differs from the last one sent.
    void changed();

    // Whether the application stays connected in the background; false when the host cannot say.
    static Task<bool> stayConnected();
    static Task<bool> setStayConnected(bool value);

    static QVariantMap summary(const Sources& sources);
    static QString detail(const MenuBarDevice& device);

private:
    void handle(const toolkit::MethodCall& call, const toolkit::MethodResult& result);
    std::optional<MenuBarDevice> row(const QString& key) const;

    Sources m_sources;
    Actions m_actions;
    bool m_started = false;
    QString m_last;
};

} // namespace parvolan
