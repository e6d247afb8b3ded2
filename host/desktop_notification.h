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
//
// An action that takes a typed answer is written on the notification itself where the service
// offers an inline reply ("inline-reply"); elsewhere it is a plain button, and the owner asks for
// the text its own way. A notification has room for one such answer.
class DesktopNotification : public QObject {
    Q_OBJECT
public:
    // The largest picture read, in bytes and in pixels a side; a larger one shows without it.
    static constexpr qsizetype kPictureBytes = 262'144;
    static constexpr int kPictureSide = 1'024;
    // The side a picture is drawn at: the service shows it small.
    static constexpr int kShownSide = 128;

    // The action the service sends when the notification itself is clicked.
    static inline const QString kDefaultAction = QStringLiteral("default");

    struct Action {
        QString id;
        QString label;
        bool operator==(const Action&) const = default;
    };
    // The action of `actions` that takes a typed answer, and the hint of its empty field.
    struct Reply {
        QString action;
        QString hint;
        bool operator==(const Reply&) const = default;
    };
    struct Content {
        QString title;
        QString text;
        QList<Action> actions;
        QVariantMap hints;
        std::optional<Reply> reply;
        // An encoded picture shown with it; empty, or one that does not decode: none.
        QByteArray picture;
        bool operator==(const Content&) const = default;
    };

    DesktopNotification(QDBusConnection bus, std::function<void(const QString& action)> onAction,
                        QObject* parent = nullptr);
    // A notification left behind would offer actions of something that has ended.
    ~DesktopNotification() override;

    void show(Content content);
    void hide();
    // Where the text typed on the notification goes, with the id of the action it answers.
    void setOnReply(std::function<void(const QString& action, const QString& text)> onReply);

private slots:
    void onActionInvoked(uint id, const QString& action);
    void onClosed(uint id, uint reason);
    void onReplied(uint id, const QString& text);

private:
    void sync();
    // Asks once whether the service reads markup in the text and takes typed answers, before
    // the first notification.
    void learnCapabilities();
    void notify(const Content& content);
    // Whether the answer of `content` is typed on the notification itself.
    bool typedHere(const Content& content) const;
    void close();

    QDBusConnection m_bus;
    std::function<void(const QString&)> m_onAction;
    std::function<void(const QString&, const QString&)> m_onReply;
    std::optional<Content> m_wanted;
    // What the service shows now: its id (0 for none) and content.
    uint m_id = 0;
    std::optional<Content> m_shown;
    bool m_busy = false;
    // Unknown until the service has said; the text then goes as plain text either way.
    std::optional<bool> m_markup;
    bool m_inlineReply = false;
};

} // namespace parvolan
