#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace parvolan {

// The one search text of a window's file pages. The toolbar's "Search or ask" field and the
// dock's field both edit it, so either shows what the other typed; the pages filter by `query`.
// Searching the contents of files joins through this same text later.
class VelkDockSearch : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The workspace owns the search")
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QString query READ query NOTIFY queryChanged)
    Q_PROPERTY(bool isOpen READ isOpen NOTIFY openChanged)
public:
    explicit VelkDockSearch(QObject* parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString& text);
    // The text without the blanks around it: what the pages match names against.
    QString query() const { return m_query; }
    bool isOpen() const { return m_open; }

    Q_INVOKABLE void open();
    // Shuts the search and drops its text, as leaving for another tab or a page without search does.
    Q_INVOKABLE void close();
    Q_INVOKABLE void clear() { setText(QString()); }

signals:
    void textChanged();
    void queryChanged();
    void openChanged();

private:
    QString m_text;
    QString m_query;
    bool m_open = false;
};

} // namespace parvolan
