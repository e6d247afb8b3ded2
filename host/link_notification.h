#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace parvolan {

// The desktop notification that says which devices are linked, shown through the session's
// notification service (org.freedesktop.Notifications). It stays until the links end, so it
// never expires on its own; its one button ends them. One call to the service runs at a time:
// a change made meanwhile is sent once the service has answered, so the notification is always
// replaced, never doubled.
class LinkNotification : public QObject {
    Q_OBJECT
public:
    struct Content {
        QString title;
        QString text;
        QString button;
        bool operator==(const Content&) const = default;
    };

    static inline const QString kDisconnectAction = QStringLiteral("disconnect");

    // `onDisconnect` runs when the owner presses the notification's button.
    LinkNotification(QDBusConnection bus, std::function<void()> onDisconnect, QObject* parent = nullptr);
    ~LinkNotification() override;

    void show(Content content);
    void hide();

private slots:
    void onActionInvoked(uint id, const QString& action);
    void onClosed(uint id, uint reason);

private:
    void sync();
    void notify(const Content& content);
    void close();

    QDBusConnection m_bus;
    std::function<void()> m_onDisconnect;
    std::optional<Content> m_wanted;
    // What the service shows now: its id (0 for none) and content.
    uint m_id = 0;
    std::optional<Content> m_shown;
    bool m_busy = false;
};

} // namespace parvolan
