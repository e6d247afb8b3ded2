#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <vector>

namespace parvolan {

// A person's answer to one of this program's notifications: the action chosen (empty for a
// click on the notification itself), the payload the notification carried and any typed text.
struct NotificationTap {
    QString actionId;
    QString payload;
    // What the person typed, for an action that takes a typed answer; empty otherwise.
    QString text{};
};

// The one place a notification tap arrives. The features that show notifications register a
// handler each; a tap goes to them in the order they registered and stops at the first that
// takes it. A tap that none of them takes goes to the answer set last: the screen open now, or
// the one it opened over. A QObject so that screens made by QML can tell when it has gone.
class NotificationTaps : public QObject {
public:
    using QObject::QObject;

    // Answers true when it dealt with the tap.
    using Handler = std::function<bool(const NotificationTap&)>;
    using Answer = std::function<void(const NotificationTap&)>;

    // Each returns an id that takes the registration back.
    int addHandler(Handler handler);
    void removeHandler(int id);
    // The screen that opened last answers: one that opens takes the place of the one before,
    // and when it closes, the one before answers again.
    int setLastAnswer(Answer answer);
    // Takes that screen off wherever it stands; a later one keeps answering.
    void clearLastAnswer(int id);

    void respond(const NotificationTap& tap) const;

private:
    std::vector<std::pair<int, Handler>> m_handlers;
    // The screens that answer, the last opened at the back.
    std::vector<std::pair<int, Answer>> m_answers;
    int m_nextId = 1;
};

} // namespace parvolan
