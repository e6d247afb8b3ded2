#pragma once

#include "app/core/async/task.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <stdexcept>

namespace parvolan {

// Why a code preview could not be made: the page says "not text" for one and "could not be
// read" for the other.
class CodePreviewError : public std::runtime_error {
public:
    enum class Reason { unreadable, binary };
    explicit CodePreviewError(Reason reason)
        : std::runtime_error(reason == Reason::binary ? "binary" : "unreadable")
        , m_reason(reason) {}
    Reason reason() const { return m_reason; }

private:
    Reason m_reason;
};

// What the code page shows of a source file without opening the editor: the start of the file,
// decoded, made readable when it is minified, and split into lines. Made in one worker call, so
// the page only lays lines out; at most 64 KiB are read and 400 lines kept, whatever the size.
struct CodePreviewData {
    static constexpr qint64 kMaxReadBytes = 65'536;
    static constexpr int kMaxShownLines = 400;

    // A language id (plaintext when the name tells none): what the lines are highlighted as.
    QString language;
    // The first lines, tabs shown as two spaces.
    QStringList lines;
    // Per shown line, its coloured runs as flat triples (start, end, style index) in UTF-16 code
    // units of the line, in order and not overlapping; text outside every run is plain.
    QList<QList<qint32>> runs;
    // The highlighter's class names the style indexes point to, in order of first use.
    QStringList styles;
    // Lines of all the text that was read (after any pretty-printing).
    int lineCount = 0;
    // The text was pretty-printed by the code formatter.
    bool formatted = false;
    // The file is longer than what was read.
    bool truncated = false;

    // Reads the start of `path` in a worker. Fails with CodePreviewError.
    static Task<CodePreviewData> load(QString path);
    // The worker's part of load: reads, decodes and builds.
    static CodePreviewData loadNow(const QString& path);
    // Text from a file's first bytes: UTF-16 with a byte-order mark, else UTF-8 with malformed
    // sequences replaced. Throws CodePreviewError::binary for text holding a zero character.
    static QString decode(const QByteArray& bytes);
    // The first `limit` bytes of a regular file and the file's whole length; throws
    // CodePreviewError(unreadable) for anything else or a failed read.
    struct FileHead {
        QByteArray bytes;
        qint64 length = 0;
    };
    static FileHead readHead(const QString& path, qint64 limit);
    // Text as it is shown: without a byte-order mark, with line feeds, without the cut half of a
    // character at the end of a cut text, and pretty-printed (`formatted`) when it is minified.
    static QString readable(QString text, const QString& language, bool truncated, bool* formatted);
    // The preview of text already in memory. `truncated`: the text is the cut start of a longer one.
    static CodePreviewData build(QString text, const QString& language, bool truncated);
};

} // namespace parvolan
