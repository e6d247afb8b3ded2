#pragma once

#include "app/core/async/task.h"
#include "app/core/fs/file_system_exception.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>

namespace parvolan {

// The encodings a text file is read in and written back in.
enum class TextEncodingKind { utf8, utf8Bom, utf16le, utf16be, latin1 };

// How a text file was found on disk, and so how it is written back.
struct TextDocMeta {
    TextEncodingKind encoding = TextEncodingKind::utf8;
    QString eol = QStringLiteral("\n"); // "\n", "\r\n" or "\r"
    bool mixedEol = false;
    bool finalNewline = false;
    QDateTime modified; // when read or last saved
    qint64 size = 0;

    friend bool operator==(const TextDocMeta&, const TextDocMeta&) = default;
    // For logs only.
    QString toString() const;
};

size_t qHash(const TextDocMeta& meta, size_t seed = 0);

// A file's state after a save.
struct TextFileStatus {
    QDateTime modified;
    qint64 size = 0;
};

// The file is not text.
class TextDocBinary : public std::runtime_error {
public:
    explicit TextDocBinary(const QString& path);
    const QString& path() const { return m_path; }

private:
    QString m_path;
};

// The file on disk is not the one that was opened: it changed, or it is gone.
class TextDocConflict : public std::runtime_error {
public:
    enum class Reason { changed, deleted };
    TextDocConflict(const QString& path, std::optional<TextFileStatus> current);
    Reason reason() const { return m_current ? Reason::changed : Reason::deleted; }
    QString message() const;
    const QString& path() const { return m_path; }
    const std::optional<TextFileStatus>& current() const { return m_current; }

private:
    QString m_path;
    std::optional<TextFileStatus> m_current;
};

// A text file opened for the editor: its text with "\n" line endings, how it was stored, and
// why it may only be viewed, when it may not be edited.
struct TextDoc {
    static constexpr qint64 kSizeLimit = 2'097'152;

    QString text;
    TextDocMeta meta;
    std::optional<QString> readOnlyReason;

    // Opens `path`, confined by the storage `root`. Throws FileSystemException ("File not
    // found", "Not a file", …) or TextDocBinary.
    static Task<TextDoc> load(QString path, QString root);
    // Writes `text` back the way `meta` says. The file is replaced whole or not at all; where
    // the folder refuses a new file, it is rewritten in place with a backup that brings the old
    // content back should that fail. Unless `force`, a file that changed or went since `meta`
    // was taken is left alone: TextDocConflict. Throws FileSystemException too.
    static Task<TextFileStatus> save(QString path, QString text, TextDocMeta meta, bool force, QString root);

    // `utf8` for latin-1 text that holds a character latin-1 cannot store.
    static TextEncodingKind effectiveEncoding(const QString& text, TextEncodingKind encoding);
    // The meta after a successful save of `text`.
    static TextDocMeta afterSave(const TextDocMeta& meta, const QString& text, const TextFileStatus& status);

    // The steps without the disk, for code that already holds the bytes.
    struct Decoded {
        QString text;
        TextEncodingKind encoding = TextEncodingKind::utf8;
        QString eol;
        bool mixedEol = false;
        bool finalNewline = false;
        bool damaged = false;
        bool minified = false;
    };
    // Nothing when the bytes are not text. `truncated`: the bytes are the first part of a
    // longer file, so a character cut at the end is dropped.
    static std::optional<Decoded> decode(QByteArray bytes, bool truncated);
    static QByteArray encode(QString text, const TextDocMeta& meta);

    // Replaces the atomic writer (tests play a folder that refuses new files); empty restores it.
    using AtomicWriter = std::function<bool(const QString& path, const QByteArray& data, QString* error)>;
    static void setAtomicWriterForTesting(AtomicWriter writer);
};

} // namespace parvolan
