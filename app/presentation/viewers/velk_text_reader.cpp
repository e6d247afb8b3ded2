/*
 * Loads the first part of a text file once and offers it to QML as a list of pieces. Setting the
 * path and setting warm both call start(), which goes ahead when it has both and has not run
 * before. load() then runs read() in a worker, where the bytes are decoded and cut, and afterwards
 * stores the document and the new state on the object. Pieces, truncation and state share one
 * change signal, so they are set together before it is sent.
 */
#include "app/presentation/viewers/velk_text_reader.h"

#include "app/core/async/detached.h"
#include "app/core/async/worker.h"
#include "app/core/log/logging_service.h"
#include "app/services/files/code_language.h"
#include "app/services/files/file_kinds.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>

#include <stdexcept>

namespace parvolan {

namespace {

// Adds the lines as pieces of whole lines, cutting only lines longer than a piece.
void addRun(QList<TextPiece>& pieces, const QStringList& lines, bool gap) {
    QString buffer;
    // Only the last piece of a run can carry the gap; earlier pieces belong to the same paragraph
    // and must join without one.
    const auto flush = [&](bool last) {
        if (buffer.isEmpty())
            return;
        pieces.append(TextPiece{buffer, false, gap && last});
        buffer.clear();
    };
    for (QString line : lines) {
        // A line of 7000 units becomes two pieces of 3000, and the remaining 1000 go to the
        // buffer, where following lines may join them. The buffer is flushed first to keep the
        // pieces in file order.
        while (line.size() > VelkTextReader::kPieceUnits) {
            flush(false);
            pieces.append(TextPiece{line.left(VelkTextReader::kPieceUnits), false, false});
            line = line.mid(VelkTextReader::kPieceUnits);
        }
        if (buffer.size() + line.size() > VelkTextReader::kPieceUnits)
            flush(false);
        if (!buffer.isEmpty())
            buffer += QLatin1Char('\n');
        buffer += line;
    }
    flush(true);
}

} // namespace

VelkTextReader::VelkTextReader(QObject* parent)
    : QObject(parent) {}

void VelkTextReader::setPath(const QString& path) {
    if (m_path == path)
        return;
    m_path = path;
    emit pathChanged();
    start();
}

void VelkTextReader::setWarm(bool warm) {
    if (m_warm == warm)
        return;
    m_warm = warm;
    emit warmChanged();
    start();
}

QVariantList VelkTextReader::pieces() const {
    QVariantList list;
    list.reserve(m_document.pieces.size());
    for (const TextPiece& piece : m_document.pieces) {
        list.append(QVariantMap{{QStringLiteral("text"), piece.text},
                                {QStringLiteral("heading"), piece.heading},
                                {QStringLiteral("gap"), piece.gap}});
    }
    return list;
}

bool VelkTextReader::isCode(const QString& path) {
    if (CodeLanguage::isCode(path))
        return true;
    // Tables and logs are no programming language to CodeLanguage, but their line breaks matter
    // just as much.
    const auto extension = FileKinds::extension(path);
    return extension && (*extension == QLatin1String(".csv") || *extension == QLatin1String(".tsv") ||
                         *extension == QLatin1String(".log"));
}

QString VelkTextReader::decode(const QByteArray& bytes) {
    // Only a byte order mark says UTF-16: without one the text is read as UTF-8.
    QStringConverter::Encoding encoding = QStringConverter::Utf8;
    if (const auto marked = QStringConverter::encodingForData(bytes))
        encoding = *marked;
    // Stateless: a character cut at the end of the read shows as one replacement character.
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    // This has to come before cut(), which splits at "\n" and whose blank-line pattern accepts
    // just spaces and tabs between two newlines.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text;
}

QList<TextPiece> VelkTextReader::cut(const QString& text, bool code) {
    QList<TextPiece> pieces;
    if (code) {
        addRun(pieces, text.split(QLatin1Char('\n')), false);
        return pieces;
    }
    static const QRegularExpression blankLine(QStringLiteral("\n[ \t]*\n"));
    static const QRegularExpression heading(QStringLiteral("^#{1,6}\\s+"));
    for (const QString& block : text.split(blankLine)) {
        // Several blank lines in a row leave newlines at the edge of a block: "a\n\n\nb" splits
        // into "a" and "\nb". Trimming removes them, and a block with nothing else in it is
        // skipped below.
        QStringList lines = block.trimmed().split(QLatin1Char('\n'));
        if (lines.size() == 1 && lines.first().isEmpty())
            continue;
        // "## Title" matches three characters and leaves "Title". "#include" has no space after
        // the sign and seven signs are too many, so both stay prose.
        const QRegularExpressionMatch match = heading.match(lines.first());
        if (match.hasMatch()) {
            pieces.append(TextPiece{lines.first().mid(match.capturedLength()), true, false});
            lines.removeFirst();
            // Lines directly under a heading, with no blank line between, become a paragraph of
            // their own.
            if (!lines.isEmpty())
                addRun(pieces, lines, true);
        } else {
            addRun(pieces, lines, true);
        }
    }
    return pieces;
}

TextDocument VelkTextReader::read(const QString& path, bool code) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("the file cannot be opened");
    const qint64 length = file.size();
    const QByteArray bytes = file.read(std::min(length, kReadBytes));
    // A short read alone is no failure: a file that shrank after its size was taken gives what it
    // still has, unless the device reports an error.
    if (bytes.size() < std::min(length, kReadBytes) && file.error() != QFileDevice::NoError)
        throw std::runtime_error("the file cannot be read");
    return TextDocument{cut(decode(bytes), code), length > kReadBytes};
}

void VelkTextReader::start() {
    // m_started is not cleared again, so a later change of path or warm sends its own signal but
    // reads nothing.
    if (m_started || !m_warm || m_path.isEmpty())
        return;
    m_started = true;
    m_state = QStringLiteral("loading");
    emit stateChanged();
    startDetached(load(this, m_path, code()), QStringLiteral("VelkTextReader"));
}

// The coroutine is static and takes its arguments by value, so it can outlive the reader: the path
// and the code flag are its own copies, and the object is reached through the QPointer.
Task<void> VelkTextReader::load(QPointer<VelkTextReader> self, QString path, bool code) {
    TextDocument document;
    bool failed = false;
    try {
        auto work = [path, code] { return read(path, code); };
        document = co_await inWorker(std::move(work));
    } catch (const std::exception& e) {
        LoggingService::info(QStringLiteral("A text file could not be read: ") + QString::fromUtf8(e.what()),
                             QStringLiteral("VelkTextReader"));
        failed = true;
    }
    // The reader may have been destroyed while the worker was busy; the result is then dropped.
    if (!self)
        co_return;
    self->m_heapTrim.workEnded();
    // After a failure this is an empty document, so the page sees no pieces and no truncation
    // beside "failed".
    self->m_document = std::move(document);
    self->m_state = failed ? QStringLiteral("failed") : QStringLiteral("ready");
    emit self->stateChanged();
}

} // namespace parvolan
