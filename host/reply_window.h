#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace parvolan {

// The small window where a person types the answer to a notification whose desktop cannot take
// typed text on the notification itself. It never blocks: the answer comes back through `onSend`
// once the person sends it, and closing the window sends nothing. Names and words in it come from
// other devices, so every text is shown as plain text.
class ReplyWindow : public QWidget {
    Q_OBJECT
public:
    ReplyWindow(const QString& title, const QString& about, const QString& hint,
                std::function<void(const QString& text)> onSend);

    // Sends what the field holds, unless it is blank: a blank answer keeps the window open.
    void send();

    QLineEdit* field() const { return m_field; }
    QPushButton* sendButton() const { return m_send; }

private:
    QLabel* m_about = nullptr;
    QLineEdit* m_field = nullptr;
    QPushButton* m_send = nullptr;
    std::function<void(const QString&)> m_onSend;
};

} // namespace parvolan
