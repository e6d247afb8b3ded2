/*
 * Turns the start of a file into the lines and colour runs of a preview. loadNow reads the head,
 * takes the language from the path, decodes the bytes and hands the text to build, which cleans it
 * through readable, splits it, keeps the first lines and colours them last. Unreadable and binary
 * input leave this path as a CodePreviewError, while a language without a grammar only leaves the
 * lines plain. load runs the whole chain in a worker.
 */
#include "app/services/viewers/code_preview_data.h"

#include "app/core/async/worker.h"
#include "app/services/files/code_language.h"
#include "app/services/highlight/highlighter.h"
#include "app/services/viewers/code_format.h"

#include <QFile>
#include <QFileInfo>

namespace parvolan {

namespace {

// A UTF-16 text is recognised only by its byte-order mark; none when there is none.
std::optional<QString> decodeUtf16(const QByteArray& bytes) {
    if (bytes.size() < 2)
        return std::nullopt;
    const auto first = uchar(bytes.at(0));
    const auto second = uchar(bytes.at(1));
    bool littleEndian;
    if (first == 0xFF && second == 0xFE)
        littleEndian = true;
    else if (first == 0xFE && second == 0xFF)
        littleEndian = false;
    else
        return std::nullopt;
    QString text;
    text.reserve((bytes.size() - 2) / 2);
    // Stops before an odd last byte, so a unit cut in half by the read limit is dropped.
    for (qsizetype i = 2; i + 1 < bytes.size(); i += 2) {
        const auto a = uchar(bytes.at(i));
        const auto b = uchar(bytes.at(i + 1));
        const char16_t unit = littleEndian ? char16_t(a | (b << 8)) : char16_t((a << 8) | b);
        if (unit == 0)
            throw CodePreviewError(CodePreviewError::Reason::binary);
        text.append(QChar(unit));
    }
    return text;
}

// Colours the shown lines; the grammar set's scope numbers become indexes into `styles`, taken in
// order of first use. A language without a grammar (plain text among them) leaves lines plain.
void highlight(CodePreviewData& data) {
    // Sized before the early returns, so there is one entry per shown line even when nothing is
    // coloured.
    data.runs = QList<QList<qint32>>(data.lines.size());
    if (data.language == QLatin1String("plaintext"))
        return;
    GrammarSet& set = GrammarSet::builtIn();
    LineHighlighter highlighter(set, data.language);
    if (!highlighter.hasGrammar())
        return;
    QHash<int, qint32> styleOf;
    // Declared outside the loop: the same state goes through the lines in order, so what the
    // highlighter keeps in it reaches the next line.
    HighlightState state;
    for (qsizetype i = 0; i < data.lines.size(); ++i) {
        QList<qint32>& runs = data.runs[i];
        for (const HighlightSpan& span : highlighter.line(data.lines.at(i), state)) {
            auto found = styleOf.constFind(span.scope);
            if (found == styleOf.constEnd()) {
                // The size before the append is the index the name is about to take: scopes 7, 3,
                // 7 become styles 0, 1, 0.
                found = styleOf.insert(span.scope, qint32(data.styles.size()));
                data.styles.append(set.scopeName(span.scope));
            }
            runs << span.start << span.end << *found;
        }
    }
}

} // namespace

QString CodePreviewData::decode(const QByteArray& bytes) {
    // Tried before the zero check, because plain ASCII letters in UTF-16 contain zero bytes and
    // would pass for binary.
    if (std::optional<QString> utf16 = decodeUtf16(bytes))
        return *utf16;
    if (bytes.contains('\0'))
        throw CodePreviewError(CodePreviewError::Reason::binary);
    return QString::fromUtf8(bytes);
}

QString CodePreviewData::readable(QString text, const QString& language, bool truncated, bool* formatted) {
    *formatted = false;
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    // Pairs go first; otherwise the next step would make two feeds of each. With only feeds left,
    // the formatter cannot refuse the text for mixed endings.
    text.replace(QLatin1StringView("\r\n"), QLatin1StringView("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (truncated) {
        // The read limit can cut a character in two: what is left of it is not shown.
        qsizetype end = text.size();
        // A cut UTF-8 sequence decodes to U+FFFD, and a cut UTF-16 pair leaves a lone high
        // surrogate. Replacement characters that really stood at the end go as well.
        while (end > 0 && (text.at(end - 1) == QChar(0xFFFD) || text.at(end - 1).isHighSurrogate()))
            --end;
        text.truncate(end);
    }
    if (CodeFormat::looksMinified(text)) {
        if (std::optional<QString> pretty = CodeFormat::pretty(text, language, truncated)) {
            text = std::move(*pretty);
            *formatted = true;
        }
    }
    return text;
}

CodePreviewData CodePreviewData::build(QString text, const QString& language, bool truncated) {
    CodePreviewData data;
    data.language = language;
    data.truncated = truncated;
    text = readable(std::move(text), language, truncated, &data.formatted);
    QStringList lines;
    if (!text.isEmpty()) {
        lines = text.split(QLatin1Char('\n'));
        // A final feed makes split return an empty last piece, which is no line: "a\nb\n" gives
        // two lines. A cut text with a single line keeps it, or nothing would be shown.
        const bool endsWithFeed = text.endsWith(QLatin1Char('\n'));
        if (endsWithFeed)
            lines.removeLast();
        // The last line of a cut text was probably cut too.
        else if (truncated && lines.size() > 1)
            lines.removeLast();
    }
    // Counted before the limit: 1000 lines read give a lineCount of 1000 with 400 shown.
    data.lineCount = int(lines.size());
    const qsizetype shown = std::min<qsizetype>(lines.size(), kMaxShownLines);
    data.lines.reserve(shown);
    for (qsizetype i = 0; i < shown; ++i)
        data.lines.append(QString(lines.at(i)).replace(QLatin1Char('\t'), QLatin1StringView("  ")));
    // Runs after the tabs are replaced, since the run offsets refer to the lines as shown.
    highlight(data);
    return data;
}

CodePreviewData::FileHead CodePreviewData::readHead(const QString& path, qint64 limit) {
    // Only a regular file: opening a pipe or a device could wait for ever.
    if (!QFileInfo(path).isFile())
        throw CodePreviewError(CodePreviewError::Reason::unreadable);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw CodePreviewError(CodePreviewError::Reason::unreadable);
    FileHead head;
    head.length = file.size();
    head.bytes = file.read(std::min(head.length, limit));
    // Taken before close, which can reset the error.
    const bool failed = file.error() != QFileDevice::NoError;
    file.close();
    if (failed)
        throw CodePreviewError(CodePreviewError::Reason::unreadable);
    return head;
}

CodePreviewData CodePreviewData::loadNow(const QString& path) {
    const FileHead head = readHead(path, kMaxReadBytes);
    const QString language = CodeLanguage::of(path).value_or(QStringLiteral("plaintext"));
    // A file of 65,537 bytes yields 65,536 and counts as truncated; one of exactly 65,536 does
    // not.
    return build(decode(head.bytes), language, head.length > head.bytes.size());
}

Task<CodePreviewData> CodePreviewData::load(QString path) {
    auto work = [path] { return loadNow(path); };
    co_return co_await inWorker(std::move(work));
}

} // namespace parvolan
