#pragma once

#include "app/core/async/task.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

namespace parvolan {

class FileServerService;
class NotificationTaps;

// What the browser sharing sheet shows and does: turns the web file server on and off, shows
// the address browsers open, and lists the browsers the owner already decided about (allowed
// ones can be removed, blocked ones unblocked). The lists follow the access gate live, so a
// browser the owner allows elsewhere shows up while the sheet is open. Asking the owner about a
// new browser is not this sheet's job: the approval queue does it.
class VelkBrowserSharing : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool running READ running NOTIFY stateChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    Q_PROPERTY(bool failed READ failed NOTIFY stateChanged)
    Q_PROPERTY(QString address READ address NOTIFY stateChanged)
    // The settings row: the line under "Share in a browser", and whether sharing has an
    // address browsers can reach (its signal glyph is lit).
    Q_PROPERTY(QString status READ status NOTIFY stateChanged)
    Q_PROPERTY(bool live READ live NOTIFY stateChanged)
    Q_PROPERTY(bool loaded READ loaded NOTIFY listsChanged)
    Q_PROPERTY(QVariantList allowed READ allowed NOTIFY listsChanged)
    Q_PROPERTY(QVariantList blocked READ blocked NOTIFY listsChanged)
public:
    // Without a server of its own the sheet uses the one the composition root installed.
    explicit VelkBrowserSharing(QObject* parent = nullptr);
    VelkBrowserSharing(FileServerService* server, std::function<QDateTime()> now, QObject* parent = nullptr);
    ~VelkBrowserSharing() override;

    bool running() const;
    bool busy() const { return m_busy; }
    bool failed() const { return m_failed; }
    QString address() const;
    bool loaded() const { return m_loaded; }
    QVariantList allowed() const { return m_allowed; }
    QVariantList blocked() const { return m_blocked; }

    // While busy, the server may report itself off before its stop has ended: the row says what
    // was asked, not what the server says halfway.
    QString status() const { return statusText(m_busy ? m_stopping : running(), m_busy, address()); }
    bool live() const;

    Q_INVOKABLE void start();
    Q_INVOKABLE void stop();
    // What the owner is asked before sharing stops: { title, message, confirmLabel }, the
    // message counting the browsers that lose their connection now.
    Q_INVOKABLE QVariantMap stopQuestion() const;
    // Drops the browser's connection first, then its right to enter.
    Q_INVOKABLE void remove(const QString& id);
    Q_INVOKABLE void unblock(const QString& id);
    Q_INVOKABLE void copyAddress();
    // While it lives, this screen answers the notification taps that no feature took.
    void answerTaps(NotificationTaps* taps);

    // "Starting" / "Stopping" while busy, the host and port while on ("Waiting for Wi-Fi"
    // without an address), and what sharing does while off.
    static QString statusText(bool on, bool busy, const QString& address);
    static QString stopMessage(int connectedBrowsers);

    // "<browser> on <os>", the browser alone without a known system, `fallback` (or "Browser")
    // without a known browser.
    static QString browserLabel(const QString& browserName, const QString& os, const QString& fallback = {});
    // The glyph of a browser from what is known of it (name, system, user-agent text).
    static QString browserGlyph(const QString& text);
    // "Seen 09:05" today, "Seen 14/3" on any other day.
    static QString seenText(const QDateTime& seen, const QDateTime& now);

signals:
    void stateChanged();
    void listsChanged();
    // A short message for the owner: tone is "neutral", "success" or "danger".
    void notice(const QString& message, const QString& tone);

private:
    void attach(FileServerService* server);
    void rebuildLists();
    Task<void> load();
    Task<void> startServer();
    Task<void> stopServer();
    QDateTime now() const;

    QPointer<FileServerService> m_server;
    QPointer<NotificationTaps> m_taps;
    int m_tapAnswer = 0;
    std::function<QDateTime()> m_now;
    bool m_busy = false;
    bool m_stopping = false;
    bool m_failed = false;
    bool m_loaded = false;
    QVariantList m_allowed;
    QVariantList m_blocked;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace parvolan
