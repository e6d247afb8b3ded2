#include "app/services/content_reader/office_text.h"

#include "app/services/content_reader/text_pieces.h"
#include "app/services/content_reader/zip_parts.h"

#include <QRegularExpression>
#include <QXmlStreamReader>

#include <functional>
#include <map>

namespace parvolan {

namespace {

// Called for every token of a part; answers false to stop reading it.
using TokenHandler = std::function<bool(const QXmlStreamReader& xml)>;

// Streams one part through the XML reader. A part that is not well-formed is read up to its
// first fault: what came before it is kept. The reader expands no external entity, and bounds
// what internal ones may expand to.
void readXml(ZipParts& parts, const QString& name, const TokenHandler& handler) {
    // Office parts nest a few dozen levels; the reader keeps every open element, so a part that
    // only opens elements is stopped here.
    constexpr int kMaxDepth = 256;
    QXmlStreamReader xml;
    // Elements are matched by the names the format fixes, prefix and all, so a part that leaves
    // a prefix undeclared still reads.
    xml.setNamespaceProcessing(false);
    int depth = 0;
    parts.read(name, [&xml, &handler, &depth](QByteArrayView block) {
        xml.addData(block.toByteArray());
        for (;;) {
            const QXmlStreamReader::TokenType token = xml.readNext();
            if (xml.hasError())
                return xml.error() == QXmlStreamReader::PrematureEndOfDocumentError;
            if (token == QXmlStreamReader::StartElement && ++depth > kMaxDepth)
                return false;
            if (token == QXmlStreamReader::EndElement)
                --depth;
            if (token == QXmlStreamReader::EndDocument || !handler(xml))
                return false;
        }
    });
}

bool isElement(const QXmlStreamReader& xml, QXmlStreamReader::TokenType token, QLatin1StringView name) {
    return xml.tokenType() == token && xml.qualifiedName() == name;
}

bool starts(const QXmlStreamReader& xml, QLatin1StringView name) {
    return isElement(xml, QXmlStreamReader::StartElement, name);
}

bool ends(const QXmlStreamReader& xml, QLatin1StringView name) {
    return isElement(xml, QXmlStreamReader::EndElement, name);
}

bool isText(const QXmlStreamReader& xml) {
    return xml.tokenType() == QXmlStreamReader::Characters;
}

// The text inside every element named `tag` of a part, joined by `separator`, until the gather
// limit is reached.
QString elementTexts(ZipParts& parts, const QString& name, QLatin1StringView tag, const QString& separator) {
    QString out;
    QString current;
    int inside = 0;
    bool any = false;
    readXml(parts, name, [&](const QXmlStreamReader& xml) {
        if (starts(xml, tag)) {
            if (inside++ == 0)
                current.clear();
        } else if (ends(xml, tag) && inside > 0 && --inside == 0) {
            if (any)
                out += separator;
            out += current;
            any = true;
        } else if (inside > 0 && isText(xml)) {
            current += xml.text();
        }
        return out.size() + current.size() < TextPieces::kGatherLimit;
    });
    if (inside > 0)
        out += (any ? separator : QString()) + current;
    return out;
}

} // namespace

ReaderChunks OfficeText::docx(const QByteArray& bytes) {
    ZipParts parts(bytes);
    const QString body = QStringLiteral("word/document.xml");
    if (!parts.has(body))
        return {};
    QString out;
    // Paragraphs can nest (a text box inside a run); each keeps its own text.
    QStringList open;
    int inText = 0;
    const auto close = [&out](const QString& paragraph) {
        if (paragraph.trimmed().isEmpty())
            return;
        if (!out.isEmpty())
            out += QLatin1Char('\n');
        out += paragraph;
    };
    readXml(parts, body, [&](const QXmlStreamReader& xml) {
        if (starts(xml, QLatin1StringView("w:p"))) {
            open.append(QString());
        } else if (ends(xml, QLatin1StringView("w:p")) && !open.isEmpty()) {
            close(open.takeLast());
        } else if (starts(xml, QLatin1StringView("w:t"))) {
            ++inText;
        } else if (ends(xml, QLatin1StringView("w:t"))) {
            inText = std::max(0, inText - 1);
        } else if (inText > 0 && !open.isEmpty() && isText(xml)) {
            open.last() += xml.text();
            if (out.size() + open.last().size() >= TextPieces::kGatherLimit)
                return false;
        }
        return out.size() < TextPieces::kGatherLimit;
    });
    // A document cut short (a bound, a fault) still gives the paragraphs it opened.
    for (const QString& paragraph : open)
        close(paragraph);
    return TextPieces::chunks(out);
}

namespace {

// The shared strings of a workbook, which cells refer to by index. Their text is bounded: a
// workbook whose strings go past it reads the cells that point beyond as empty.
QStringList sharedStrings(ZipParts& parts) {
    constexpr qsizetype kMaxSharedText = 4 * 1024 * 1024;
    QStringList strings;
    QString current;
    qsizetype total = 0;
    bool inString = false;
    int inText = 0;
    readXml(parts, QStringLiteral("xl/sharedStrings.xml"), [&](const QXmlStreamReader& xml) {
        if (starts(xml, QLatin1StringView("si"))) {
            inString = true;
            current.clear();
        } else if (ends(xml, QLatin1StringView("si")) && inString) {
            inString = false;
            total += current.size();
            strings.append(current);
        } else if (starts(xml, QLatin1StringView("t"))) {
            ++inText;
        } else if (ends(xml, QLatin1StringView("t"))) {
            inText = std::max(0, inText - 1);
        } else if (inString && inText > 0 && isText(xml)) {
            current += xml.text();
        }
        return total + current.size() < kMaxSharedText;
    });
    return strings;
}

// One cell as it is read: its type, its first value and the text of an inline string.
struct Cell {
    QString type;
    std::optional<QString> value;
    QString inlineText;
    bool takingValue = false;
    int inText = 0;
};

std::optional<QString> cellText(const Cell& cell, const QStringList& shared) {
    if (cell.type == QLatin1String("s")) {
        bool ok = false;
        const qlonglong index = cell.value ? cell.value->toLongLong(&ok) : 0;
        if (ok && index >= 0 && index < shared.size())
            return shared[qsizetype(index)];
        return std::nullopt;
    }
    if (cell.type == QLatin1String("inlineStr"))
        return cell.inlineText;
    return cell.value;
}

// Appends the lines of one sheet to `out`; false once the gather limit is reached.
bool readSheet(ZipParts& parts, const QString& name, const QStringList& shared, QString& out) {
    bool inRow = false;
    std::optional<Cell> cell;
    QStringList row;
    readXml(parts, name, [&](const QXmlStreamReader& xml) {
        if (starts(xml, QLatin1StringView("row"))) {
            inRow = true;
            row.clear();
        } else if (ends(xml, QLatin1StringView("row")) && inRow) {
            inRow = false;
            if (!row.isEmpty()) {
                if (!out.isEmpty())
                    out += QLatin1Char('\n');
                out += row.join(QStringLiteral(" | "));
            }
        } else if (inRow && starts(xml, QLatin1StringView("c"))) {
            cell = Cell{};
            cell->type = xml.attributes().value(QLatin1StringView("t")).toString();
        } else if (cell && ends(xml, QLatin1StringView("c"))) {
            if (std::optional<QString> text = cellText(*cell, shared))
                row.append(*std::move(text));
            cell.reset();
        } else if (cell && starts(xml, QLatin1StringView("v"))) {
            // Only the cell's first value counts.
            cell->takingValue = !cell->value;
            if (!cell->value)
                cell->value = QString();
        } else if (cell && ends(xml, QLatin1StringView("v"))) {
            cell->takingValue = false;
        } else if (cell && starts(xml, QLatin1StringView("t"))) {
            ++cell->inText;
        } else if (cell && ends(xml, QLatin1StringView("t"))) {
            cell->inText = std::max(0, cell->inText - 1);
        } else if (cell && isText(xml)) {
            if (cell->takingValue)
                *cell->value += xml.text();
            if (cell->inText > 0)
                cell->inlineText += xml.text();
        }
        qsizetype rowSize = 0;
        for (const QString& text : row)
            rowSize += text.size();
        return out.size() + rowSize < TextPieces::kGatherLimit;
    });
    return out.size() < TextPieces::kGatherLimit;
}

} // namespace

ReaderChunks OfficeText::xlsx(const QByteArray& bytes) {
    ZipParts parts(bytes);
    QStringList sheets;
    for (const QString& name : parts.names()) {
        if (name.startsWith(QLatin1String("xl/worksheets/sheet")) && name.endsWith(QLatin1String(".xml")) &&
            !sheets.contains(name))
            sheets.append(name);
    }
    if (sheets.isEmpty())
        return {};
    // Plain character order, so sheet10 comes before sheet2, as the index has always read them.
    std::sort(sheets.begin(), sheets.end());
    const QStringList shared = parts.has(QStringLiteral("xl/sharedStrings.xml")) ? sharedStrings(parts) : QStringList();
    QString out;
    for (const QString& sheet : sheets) {
        if (!readSheet(parts, sheet, shared, out))
            break;
    }
    return TextPieces::chunks(out);
}

ReaderChunks OfficeText::pptx(const QByteArray& bytes) {
    ZipParts parts(bytes);
    static const QRegularExpression slideName(QStringLiteral("^ppt/slides/slide(\\d+)\\.xml$"));
    // A number that comes twice keeps the later entry.
    std::map<qlonglong, QString> slides;
    for (const QString& name : parts.names()) {
        const QRegularExpressionMatch match = slideName.match(name);
        bool ok = false;
        const qlonglong number = match.hasMatch() ? match.captured(1).toLongLong(&ok) : 0;
        if (ok && number <= std::numeric_limits<int>::max())
            slides[number] = name;
    }
    ReaderChunks out;
    qsizetype gathered = 0;
    for (const auto& [number, name] : slides) {
        if (gathered >= TextPieces::kGatherLimit)
            break;
        const QString text = elementTexts(parts, name, QLatin1StringView("a:t"), QStringLiteral(" "));
        gathered += text.size();
        out.append(TextPieces::chunks(text, ReaderSource::page, int(number)));
    }
    return out;
}

} // namespace parvolan
