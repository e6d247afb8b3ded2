#pragma once

#include "app/core/async/task.h"
#include "app/services/content_search/content_results.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <utility>

namespace parvolan {

class AskService;

// The "Found inside" block under a folder's listing while the person types: the files whose
// text matches, each with why it matched and the passage with the matched words marked. It
// searches once the typing pauses for 90 milliseconds, and only the newest search's answer
// shows. On this computer it asks again when the index reads or drops files, so what was
// typed before the index reached a file finds it. It keeps no files of its own beyond the
// last answer.
class VelkFoundInside : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    // A connected device's fingerprint: its files are searched, not this computer's.
    Q_PROPERTY(QString device READ device WRITE setDevice NOTIFY queryChanged)
    // Paths already listed on the page: never shown twice.
    Q_PROPERTY(QStringList exclude READ exclude WRITE setExclude NOTIFY hitsChanged)
    // Each hit: "path", "name", "size", "why" (the chip's text), "icon" (the chip's glyph name)
    // and "words" (a list of {"text", "bold"}).
    Q_PROPERTY(QVariantList hits READ hits NOTIFY hitsChanged)
    Q_PROPERTY(QStringList paths READ paths NOTIFY hitsChanged)
    // "Reading waits: …", "Still reading 1,234 files" or empty.
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(bool waiting READ waiting NOTIFY statusChanged)
    Q_PROPERTY(bool shown READ shown NOTIFY hitsChanged)
public:
    static constexpr int rowLimit = 15;
    static constexpr int indexChangeDelay = 400;
    using Search = std::function<Task<ContentResults>(QString query)>;

    explicit VelkFoundInside(QObject* parent = nullptr);
    // Tests and other pages give their own search (a connected device's); without one, this
    // computer's index answers and its reading progress shows.
    void setSearch(Search search);

    QString query() const { return m_query; }
    QString device() const { return m_device; }
    void setDevice(const QString& fingerprint);
    void setQuery(const QString& query);
    QStringList exclude() const { return m_exclude; }
    void setExclude(const QStringList& paths);
    QVariantList hits() const;
    QStringList paths() const;
    QString status() const;
    bool waiting() const;
    bool shown() const;

    // The snippet's words with whether each is a matched one: white space runs become one
    // blank, U+0001 starts and U+0002 ends the marked words; unbalanced marks are harmless.
    static QVariantList snippetWords(const QString& snippet);
    // One hit as a row shows it (VelkInsideRow): the keys of `hits`.
    static QVariantMap rowOf(const ContentHit& hit);
    static QString why(const ContentHit& hit);
    static QString whyIcon(ContentSource source);
    // "4:05" under an hour, "1:02:09" from one.
    static QString clock(qint64 ms);
    // 12345 gives "12,345".
    static QString count(qint64 n);

signals:
    void queryChanged();
    void hitsChanged();
    void statusChanged();

private:
    static Task<void> ask(QPointer<VelkFoundInside> self, quint64 generation, QString query, Search search);
    void askNow();
    void indexChanged();
    QList<ContentHit> shownHits() const;
    AskService* localService() const;

    QString m_query;
    QString m_device;
    QStringList m_exclude;
    QSet<QString> m_excluded;
    QList<ContentHit> m_hits;
    quint64 m_generation = 0;
    QTimer m_debounce;
    QTimer m_indexChange;
    // The index's (files, read) last seen.
    std::pair<qint64, qint64> m_seen{0, 0};
    Search m_search;
    bool m_asked = false;
};

} // namespace parvolan
