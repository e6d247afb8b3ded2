#pragma once

#include "app/core/async/task.h"
#include "app/core/memory/quiet_heap_trim.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace parvolan {

// One laid-out piece of a text file: at most kPieceUnits UTF-16 units, so a long file scrolls
// without laying out one huge paragraph.
struct TextPiece {
    QString text;
    bool heading = false;
    // A paragraph gap follows.
    bool gap = false;
    friend bool operator==(const TextPiece&, const TextPiece&) = default;
};

struct TextDocument {
    QList<TextPiece> pieces;
    // The file goes on past what was read.
    bool truncated = false;
};

// Reads the start of a text file for the text page, in a worker. Prose is cut into paragraphs
// with "#" headings; code-like files (logs, tables, source) keep their lines.
class VelkTextReader : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged)
    // The page may read now; a started read is never started again.
    Q_PROPERTY(bool warm READ warm WRITE setWarm NOTIFY warmChanged)
    Q_PROPERTY(bool code READ code NOTIFY pathChanged)
    // "idle", "loading", "ready" or "failed".
    Q_PROPERTY(QString state READ state NOTIFY stateChanged)
    Q_PROPERTY(QVariantList pieces READ pieces NOTIFY stateChanged)
    Q_PROPERTY(bool truncated READ truncated NOTIFY stateChanged)
public:
    static constexpr qint64 kReadBytes = 1'048'576;
    static constexpr int kPieceUnits = 3000;

    explicit VelkTextReader(QObject* parent = nullptr);

    QString path() const { return m_path; }
    void setPath(const QString& path);
    bool warm() const { return m_warm; }
    void setWarm(bool warm);
    bool code() const { return isCode(m_path); }
    QString state() const { return m_state; }
    QVariantList pieces() const;
    bool truncated() const { return m_document.truncated; }

    // Files kept line by line in the code face.
    static bool isCode(const QString& path);
    // Decodes the bytes (UTF-8, or UTF-16 or UTF-8 with a byte order mark); bad bytes become
    // U+FFFD and CRLF becomes LF.
    static QString decode(const QByteArray& bytes);
    static QList<TextPiece> cut(const QString& text, bool code);
    // Throws when the file cannot be opened or read.
    static TextDocument read(const QString& path, bool code);

signals:
    void pathChanged();
    void warmChanged();
    void stateChanged();

private:
    void start();
    static Task<void> load(QPointer<VelkTextReader> self, QString path, bool code);

    // Reading and cutting a large text leaves freed blocks in the worker's arena.
    QuietHeapTrim m_heapTrim;
    QString m_path;
    bool m_warm = false;
    bool m_started = false;
    QString m_state = QStringLiteral("idle");
    TextDocument m_document;
};

} // namespace parvolan
