#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace parvolan {

// One desktop notification of this program, shown through the session's notification service
// (org.freedesktop.Notifications) and kept in step with what it should say: a change replaces it
// in place, hiding closes it. One call to the service runs at a time: a change made meanwhile is
// sent once the service has answered, so the notification is always replaced, never doubled.
//
// The service tells every program about every notification's actions: only an action this
// notification offered, on the notification it shows now, reaches `onAction`. Titles and texts
// are plain text (they carry names other devices chose): a service that reads markup in the
// text gets it escaped.
class DesktopNotification : public QObject {
    Q_OBJECT
public:
    // The action the service sends when the notification itself is clicked.
    static inline const QString kDefaultAction = QStringLiteral("default");

    struct Action {
        QString id;
        QString label;
        bool operator==(const Action&) const = default;
    };
    struct Content {
        QString title;
        QString text;
        QList<Action> actions;
        QVariantMap hints;
        bool operator==(const Content&) const = default;
    };

    DesktopNotification(QDBusConnection bus, std::function<void(const QString& action)> onAction,
                        QObject* parent = nullptr);
    // A notification left behind would offer actions of something that has ended.
    ~DesktopNotification() override;

    void show(Content content);
    void hide();

private slots:
    void onActionInvoked(uint id, const QString& action);
    void onClosed(uint id, uint reason);

private:
    void sync();
    // Asks once whether the service reads markup in the text, before the first notification.
    void learnMarkup();
    void notify(const Content& content);
    void close();

    QDBusConnection m_bus;
    std::function<void(const QString&)> m_onAction;
    std::optional<Content> m_wanted;
    // What the service shows now: its id (0 for none) and content.
    uint m_id = 0;
    std::optional<Content> m_shown;
    bool m_busy = false;
    // Unknown until the service has said; the text then goes as plain text either way.
    std::optional<bool> m_markup;
};

} // namespace parvolan
