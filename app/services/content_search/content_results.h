#pragma once

#include "app/services/content_search/ask_command.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace parvolan {

// Where a piece of text came from; the index is stored and sent, so the order is fixed.
enum class ContentSource { name, text, page, ocr, label, speech };
constexpr int contentSourceCount = 6;

// Snippets mark matched words with these two characters; every reader of snippets splits on them.
inline constexpr QChar snippetStart{0x0001};
inline constexpr QChar snippetEnd{0x0002};

// One piece of a file's text as the readers give it and the index stores it.
struct ContentChunk {
    ContentSource source = ContentSource::text;
    QString text;
    std::optional<qint64> at; // milliseconds inside a video or recording
    std::optional<int> page;  // 1-based page or slide

    bool operator==(const ContentChunk&) const = default;
};

// One file found by a search.
struct ContentHit {
    QString path;
    AskKind kind = AskKind::any;
    qint64 size = 0;
    QDateTime mtime; // local time, millisecond precision
    ContentSource source = ContentSource::name;
    QString snippet; // the base name for a name hit, else the passage with its marks
    std::optional<qint64> at;
    std::optional<int> page;

    QString name() const;

    // The shared form other devices and browsers read.
    QVariantMap toMap() const;
    static std::optional<ContentHit> fromMap(const QVariantMap& map);

    bool operator==(const ContentHit&) const = default;
};

// A search's answer: files whose names match, newest first, and files whose text matches, best first.
struct ContentResults {
    QList<ContentHit> names;
    QList<ContentHit> inside;

    bool isEmpty() const { return names.isEmpty() && inside.isEmpty(); }

    // Only the hits `allowed` lets through, each path replaced by what the receiver may see.
    QVariantMap toShared(const std::function<QString(const QString&)>& relative,
                         const std::function<bool(const QString&)>& allowed) const;
    // Nothing when any hit is malformed.
    static std::optional<ContentResults> fromShared(const QVariantMap& map);

    bool operator==(const ContentResults&) const = default;
};

} // namespace parvolan

Q_DECLARE_METATYPE(parvolan::ContentResults)
