/*
 * Sends both ways of answering, Return in the field and a click on the button, through one method,
 * which hands over the text and then closes the window.
 */
#include "host/reply_window.h"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace parvolan {

ReplyWindow::ReplyWindow(const QString& title, const QString& about, const QString& hint,
                         std::function<void(const QString& text)> onSend)
    : m_onSend(std::move(onSend)) {
    // Closing also deletes the window, so it has to be made with new, and pointers to it or to its
    // field are dead afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title);
    setMinimumWidth(360);
    auto* layout = new QVBoxLayout(this);
    m_about = new QLabel(about, this);
    m_about->setTextFormat(Qt::PlainText);
    m_about->setWordWrap(true);
    layout->addWidget(m_about);
    auto* row = new QHBoxLayout;
    m_field = new QLineEdit(this);
    m_field->setPlaceholderText(hint);
    m_send = new QPushButton(QStringLiteral("Send"), this);
    m_send->setDefault(true);
    row->addWidget(m_field, 1);
    row->addWidget(m_send);
    layout->addLayout(row);
    connect(m_field, &QLineEdit::returnPressed, this, &ReplyWindow::send);
    connect(m_send, &QPushButton::clicked, this, &ReplyWindow::send);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
}

void ReplyWindow::send() {
    const QString text = m_field->text().trimmed();
    if (text.isEmpty())
        return;
    // The callback may be empty; otherwise it gets the trimmed text before closing sets off the
    // deletion.
    if (m_onSend)
        m_onSend(text);
    close();
}

} // namespace parvolan
