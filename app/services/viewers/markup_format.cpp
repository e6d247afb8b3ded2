// JSON, XML and HTML re-indenting. Like the script formatter, each keeps every token as written
// and gives none instead of a doubtful result. HTML is re-indented from a flat list of tags,
// words and comments, without building a document tree, so broken pages still come out.

#include "app/services/viewers/code_format_parts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStringView>
#include <QXmlStreamReader>

#include <vector>

namespace parvolan::code_format {

namespace {

// One JSON value of any kind (a bare number or string included) with whitespace around it.
// Qt's reader takes only arrays and objects, so the text is read as the one element of an array.
bool isOneJsonValue(const QString& text) {
    QByteArray wrapped;
    wrapped.reserve(text.size() + 2);
    wrapped += '[';
    wrapped += text.toUtf8();
    wrapped += ']';
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(wrapped, &error);
    return error.error == QJsonParseError::NoError && document.isArray() && document.array().size() == 1;
}

} // namespace

std::optional<QString> formatJson(const QString& text, bool partial) {
    if (!partial && !isOneJsonValue(text))
        return std::nullopt;
    QString out;
    out.reserve(text.size() + text.size() / 2);
    const qsizetype n = text.size();
    const qsizetype limit = formattedLimit(n);
    int depth = 0;
    bool topLevelDone = false;
    // A value starting at the top level after a complete one (JSON Lines) begins a new line.
    auto startValue = [&] {
        if (depth == 0 && topLevelDone)
            out += QLatin1Char('\n');
    };
    auto endValue = [&] {
        if (depth == 0)
            topLevelDone = true;
    };
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text.at(i);
        const char16_t u = c.unicode();
        if (isSpace(c)) {
            ++i;
        } else if (u == '"') {
            startValue();
            qsizetype j = i + 1;
            while (j < n && text.at(j) != QLatin1Char('"'))
                j += text.at(j) == QLatin1Char('\\') ? 2 : 1;
            if (j >= n) {
                if (!partial)
                    return std::nullopt;
                out += QStringView(text).mid(i);
                return out;
            }
            out += QStringView(text).mid(i, j + 1 - i);
            i = j + 1;
            endValue();
        } else if (u == '{' || u == '[') {
            startValue();
            const char16_t closer = u == '{' ? '}' : ']';
            qsizetype next = i + 1;
            while (next < n && isSpace(text.at(next)))
                ++next;
            if (next < n && text.at(next) == QChar(closer)) {
                out += c;
                out += QChar(closer);
                i = next + 1;
                endValue();
                continue;
            }
            out += c;
            ++depth;
            out += QLatin1Char('\n');
            addIndent(out, depth, limit);
            ++i;
        } else if (u == '}' || u == ']') {
            if (--depth < 0)
                return std::nullopt;
            out += QLatin1Char('\n');
            addIndent(out, depth, limit);
            out += c;
            ++i;
            endValue();
        } else if (u == ',') {
            out += QLatin1Char(',');
            out += QLatin1Char('\n');
            addIndent(out, depth, limit);
            ++i;
        } else if (u == ':') {
            out += QLatin1StringView(": ");
            ++i;
        } else {
            startValue();
            qsizetype j = i;
            while (j < n) {
                const QChar d = text.at(j);
                if (isSpace(d) || d == QLatin1Char(',') || d == QLatin1Char(':') || d == QLatin1Char('{') ||
                    d == QLatin1Char('}') || d == QLatin1Char('[') || d == QLatin1Char(']') || d == QLatin1Char('"'))
                    break;
                ++j;
            }
            out += QStringView(text).mid(i, j - i);
            i = j;
            endValue();
        }
    }
    return out;
}

// ---- XML ------------------------------------------------------------------------------------

namespace {

// A node of the document, holding the source range it was read from so that it is written back
// exactly as it stood: entities, attribute quoting and spacing inside tags stay untouched.
struct XmlNode {
    enum class Type { element, text, other } type = Type::other;
    qsizetype start = 0;
    qsizetype end = 0;
    // Elements: where the start tag ends, whether it closed itself, and the children.
    qsizetype startTagEnd = 0;
    bool blank = false;
    bool cdata = false;
    bool preserveSpace = false;
    std::vector<size_t> children;
};

struct XmlTree {
    std::vector<XmlNode> nodes;
    std::vector<size_t> top;
};

// Nesting past this is written by the HTML formatter, which keeps no stack of its own.
constexpr size_t kMaxXmlDepth = 500;

// Where the markup construct starting at `i` ends (just after it), or -1. The text is already
// known to be well-formed, so only the constructs' own ends are looked for.
qsizetype xmlConstructEnd(const QString& text, qsizetype i) {
    const QStringView rest = QStringView(text).mid(i);
    auto after = [&](QLatin1StringView close, qsizetype from) {
        const qsizetype at = text.indexOf(close, i + from);
        return at < 0 ? -1 : at + close.size();
    };
    if (rest.startsWith(QLatin1StringView("<!--")))
        return after(QLatin1StringView("-->"), 4);
    if (rest.startsWith(QLatin1StringView("<![CDATA[")))
        return after(QLatin1StringView("]]>"), 9);
    if (rest.startsWith(QLatin1StringView("<?")))
        return after(QLatin1StringView("?>"), 2);
    // Tags and the document type: quoted values, and the type's internal subset in brackets
    // (with comments of its own), may hold ">".
    QChar quote;
    int brackets = 0;
    for (qsizetype j = i + 1; j < text.size(); ++j) {
        const QChar c = text.at(j);
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
        } else if (brackets > 0 && QStringView(text).mid(j).startsWith(QLatin1StringView("<!--"))) {
            const qsizetype close = text.indexOf(QLatin1StringView("-->"), j + 4);
            if (close < 0)
                return -1;
            j = close + 2;
        } else if (c == QLatin1Char('[')) {
            ++brackets;
        } else if (c == QLatin1Char(']')) {
            --brackets;
        } else if (c == QLatin1Char('>') && brackets <= 0) {
            return j + 1;
        }
    }
    return -1;
}

// The document as nodes over source ranges. The stream reader decides whether the text is
// well-formed; the ranges come from the source itself, so that nothing the reader decodes or
// normalises reaches the output.
std::optional<XmlTree> parseXml(const QString& text) {
    QXmlStreamReader reader(text);
    while (!reader.atEnd())
        reader.readNext();
    if (reader.hasError())
        return std::nullopt;

    static const QRegularExpression preserve(QStringLiteral("\\sxml:space\\s*=\\s*[\"']preserve[\"']"));
    XmlTree tree;
    std::vector<size_t> open;
    auto attach = [&](XmlNode node) {
        tree.nodes.push_back(std::move(node));
        const size_t index = tree.nodes.size() - 1;
        if (open.empty())
            tree.top.push_back(index);
        else
            tree.nodes[open.back()].children.push_back(index);
        return index;
    };
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        if (text.at(i) != QLatin1Char('<')) {
            qsizetype end = text.indexOf(QLatin1Char('<'), i);
            if (end < 0)
                end = n;
            XmlNode node;
            node.type = open.empty() ? XmlNode::Type::other : XmlNode::Type::text;
            node.start = i;
            node.end = end;
            node.blank = trimmedView(QStringView(text).mid(i, end - i)).isEmpty();
            // Whitespace outside the root is not kept; anything else there (a byte-order mark) is.
            if (!open.empty() || !node.blank)
                attach(std::move(node));
            i = end;
            continue;
        }
        const qsizetype end = xmlConstructEnd(text, i);
        if (end < 0)
            return std::nullopt;
        const QStringView construct = QStringView(text).mid(i, end - i);
        XmlNode node;
        node.start = i;
        node.end = end;
        if (construct.startsWith(QLatin1StringView("</"))) {
            if (open.empty())
                return std::nullopt;
            tree.nodes[open.back()].end = end;
            open.pop_back();
        } else if (construct.startsWith(QLatin1StringView("<![CDATA["))) {
            if (open.empty())
                return std::nullopt;
            node.type = XmlNode::Type::text;
            node.cdata = true;
            attach(std::move(node));
        } else if (construct.startsWith(QLatin1StringView("<!")) || construct.startsWith(QLatin1StringView("<?"))) {
            node.type = XmlNode::Type::other;
            attach(std::move(node));
        } else {
            node.type = XmlNode::Type::element;
            node.startTagEnd = end;
            node.preserveSpace = preserve.match(construct).hasMatch();
            const bool closed = construct.endsWith(QLatin1StringView("/>"));
            if (!closed && open.size() >= kMaxXmlDepth)
                return std::nullopt;
            const size_t index = attach(std::move(node));
            if (!closed)
                open.push_back(index);
        }
        i = end;
    }
    if (!open.empty())
        return std::nullopt;
    return tree;
}

// Whitespace inside such an element is content: it is written back as it stood.
bool keepsXmlWhitespace(const XmlTree& tree, const XmlNode& element) {
    if (element.preserveSpace)
        return true;
    bool blankText = false;
    bool elementChild = false;
    for (const size_t index : element.children) {
        const XmlNode& child = tree.nodes[index];
        if (child.type == XmlNode::Type::text) {
            if (child.cdata || !child.blank)
                return true;
            blankText = true;
        } else if (child.type == XmlNode::Type::element) {
            elementChild = true;
        }
    }
    return blankText && !elementChild;
}

void writeXml(const QString& text, const XmlTree& tree, size_t index, int level, qsizetype limit, QString& out) {
    const XmlNode& node = tree.nodes[index];
    const QStringView source(text);
    if (node.type != XmlNode::Type::element || keepsXmlWhitespace(tree, node)) {
        out += source.mid(node.start, node.end - node.start);
        return;
    }
    if (node.startTagEnd == node.end) { // an element that closed itself
        out += source.mid(node.start, node.end - node.start);
        return;
    }
    out += source.mid(node.start, node.startTagEnd - node.start);
    qsizetype endTagStart = node.startTagEnd;
    bool wroteChild = false;
    for (const size_t child : node.children) {
        const XmlNode& childNode = tree.nodes[child];
        endTagStart = childNode.end;
        if (childNode.type == XmlNode::Type::text && childNode.blank)
            continue;
        out += QLatin1Char('\n');
        addIndent(out, level + 1, limit);
        writeXml(text, tree, child, level + 1, limit, out);
        wroteChild = true;
    }
    if (wroteChild) {
        out += QLatin1Char('\n');
        addIndent(out, level, limit);
    }
    out += source.mid(endTagStart, node.end - endTagStart);
}

} // namespace

std::optional<QString> formatXml(const QString& text) {
    const std::optional<XmlTree> tree = parseXml(text);
    if (!tree || tree->top.empty())
        return std::nullopt;
    QString out;
    out.reserve(text.size() + text.size() / 4);
    for (const size_t index : tree->top) {
        if (!out.isEmpty())
            out += QLatin1Char('\n');
        writeXml(text, *tree, index, 0, formattedLimit(text.size()), out);
    }
    return out;
}

namespace {

// Whether the text starts with an HTML doctype or html element, after any comments.
bool startsAsHtmlPage(const QString& text) {
    const QStringView source(text);
    qsizetype i = 0;
    auto skipSpace = [&] {
        while (i < source.size() && isSpace(source.at(i)))
            ++i;
    };
    skipSpace();
    while (source.mid(i).startsWith(QLatin1StringView("<!--"))) {
        const qsizetype close = source.indexOf(QLatin1StringView("-->"), i + 4);
        if (close < 0)
            return false;
        i = close + 3;
        skipSpace();
    }
    static const QRegularExpression head(QStringLiteral("^<(!doctype\\s+html|html)[\\s>]"),
                                         QRegularExpression::CaseInsensitiveOption);
    return head.match(source.mid(i, 64)).hasMatch();
}

} // namespace

bool looksLikeHtml(const QString& text) {
    const QStringView trimmed = QStringView(text).trimmed();
    if (trimmed.startsWith(QLatin1StringView("<?xml")))
        return false;
    if (startsAsHtmlPage(text))
        return true;
    static const QRegularExpression tag(
        QStringLiteral("<(!doctype\\s+html|html|head|body|div|span|p|br|script|style|meta|link|table|ul|ol|li|a|img|"
                       "template|section|main|nav|form|input|button)[\\s>/]"),
        QRegularExpression::CaseInsensitiveOption);
    if (!tag.match(text).hasMatch())
        return false;
    QXmlStreamReader reader(text);
    QString root;
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement && root.isEmpty())
            root = reader.name().toString().toLower();
    }
    if (reader.hasError())
        return true;
    static const char* const htmlRoots[] = {"html", "head",    "body", "div",    "span",   "p",       "ul",
                                            "ol",   "table",   "section", "main", "nav",   "form",    "header",
                                            "footer", "article", "aside",   "template"};
    for (const char* name : htmlRoots) {
        if (root == QLatin1StringView(name))
            return true;
    }
    return false;
}

} // namespace parvolan::code_format
