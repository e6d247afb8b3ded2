#pragma once

#include <QObject>
#include <QRegularExpression>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace parvolan {

// The editor's find and replace: the matches of a query in the editor's text, plain or as a
// regular expression, with or without case, and the one the user is on. It answers what to
// change; the page makes the change in its view, so that it joins the view's undo history.
class CodeFind : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(bool matchCase READ matchCase WRITE setMatchCase NOTIFY queryChanged)
    Q_PROPERTY(bool regex READ regex WRITE setRegex NOTIFY queryChanged)
    Q_PROPERTY(int count READ count NOTIFY matchesChanged)
    Q_PROPERTY(int current READ current NOTIFY matchesChanged)
    Q_PROPERTY(int matchStart READ matchStart NOTIFY matchesChanged)
    Q_PROPERTY(int matchEnd READ matchEnd NOTIFY matchesChanged)
    Q_PROPERTY(QString counter READ counter NOTIFY matchesChanged)
public:
    struct Match {
        qsizetype start = 0;
        qsizetype length = 0;
    };

    explicit CodeFind(QObject* parent = nullptr);

    const QString& text() const { return m_text; }
    void setText(const QString& text);
    const QString& query() const { return m_query; }
    void setQuery(const QString& query);
    bool matchCase() const { return m_matchCase; }
    void setMatchCase(bool on);
    bool regex() const { return m_regex; }
    void setRegex(bool on);

    int count() const { return int(m_matches.size()); }
    // The match the user is on, 0-based; -1 without matches.
    int current() const { return m_current; }
    int matchStart() const;
    int matchEnd() const;
    // "" without a query, "No results" without matches, else "3 of 12".
    QString counter() const;
    const std::vector<Match>& matches() const { return m_matches; }

    // Makes the first match at or after `position` the current one (the search starts where the
    // cursor is).
    Q_INVOKABLE void startAt(int position);
    Q_INVOKABLE void next();
    Q_INVOKABLE void previous();
    // What replaces the current match (from matchStart to matchEnd); empty without one. In a
    // regular expression, $0 … $9 in `with` stand for the match and its groups and $$ for a
    // dollar sign.
    Q_INVOKABLE QString replacement(const QString& with) const;
    // The whole text with every match replaced; the text unchanged without matches.
    Q_INVOKABLE QString replacedAll(const QString& with) const;

signals:
    void textChanged();
    void queryChanged();
    void matchesChanged();

private:
    void search();
    QString substitute(const QRegularExpression& expression, const Match& match, const QString& with) const;

    QString m_text;
    QString m_query;
    bool m_matchCase = false;
    bool m_regex = false;
    std::vector<Match> m_matches;
    int m_current = -1;
    // Where the search starts before it has a match to stay on: the cursor when it opened.
    qsizetype m_anchor = 0;
};

} // namespace parvolan
