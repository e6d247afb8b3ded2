// The tolerant HTML re-indenter: the page is read as a flat list of tags, words, comments and
// raw bodies (scripts, styles, pre and textarea), paired as far as the tags allow, and written
// back with block elements on their own lines. Unclosed and stray tags only lose their pairing.

#include "app/services/viewers/code_format_parts.h"

#include <QRegularExpression>
#include <QStringView>

#include <vector>

namespace parvolan::code_format {

namespace html_items {

// Cuts an HTML text into a flat run of items over source ranges and writes those ranges back with
// new white space between them. lex() fills m_items, structure() walks them with a stack to set
// the parallel arrays m_level and m_partner, and render() reads both to place breaks and
// indentation, so format() has to run them in that order. Script and style bodies go through
// formatCode() or formatJson() at the level of their element, and a body these give none for is
// copied as it stood. Unterminated constructs throw LexFailure, which format() turns into no
// result, unless the text is marked partial.
enum class ItemKind { open, close, single, text, comment, decl, raw };

// White space is no item of its own but is summed up in the item after it: two words parted by a
// space and two line feeds give the second newlinesBefore 2 and spaced true. White space after the
// last item is dropped.
struct Item {
    ItemKind kind;
    qsizetype start;
    qsizetype length;
    QString name;
    int newlinesBefore = 0;
    bool spaced = false;
    // Raw bodies: the index of the opening tag's item.
    qsizetype openTag = -1;
};

// The comparison is exact, so names must come in lower case, as lex() stores them.
bool listed(QStringView name, std::initializer_list<const char*> names) {
    for (const char* entry : names) {
        if (name == QLatin1StringView(entry))
            return true;
    }
    return false;
}

// These have no closing tag, so lex() makes them single items. Left open, a block such as hr would
// stay on the stack in structure() and indent what follows.
bool isVoidElement(QStringView name) {
    return listed(name, {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param",
                         "source", "track", "wbr", "keygen", "command"});
}

bool isRawElement(QStringView name) { return listed(name, {"script", "style", "pre", "textarea"}); }

// A name missing here counts as a block, custom elements included, and gets lines of its own.
// Added breaks show as space between words, so elements that flow with text belong in this list.
bool isInlineElement(QStringView name) {
    return listed(name, {"a",     "abbr",   "b",      "bdi",    "bdo",      "br",     "button", "cite",   "code",
                         "data",  "dfn",    "em",     "font",   "i",        "img",    "input",  "kbd",    "label",
                         "mark",  "q",      "s",      "samp",   "select",   "small",  "span",   "strike", "strong",
                         "sub",   "sup",    "textarea", "time", "tt",       "u",      "var",    "wbr",    "del",
                         "ins",   "output", "meter",  "progress", "picture", "svg",   "math",   "big",    "nobr"});
}

// Whether an open `top` element ends where an element named `next` starts.
bool closesImplicitly(QStringView top, QStringView next) {
    // Judges one element at a time; the loop in structure() repeats the question, so a new tr
    // first ends an open td and then the tr around it.
    if (top == QLatin1StringView("li"))
        return next == QLatin1StringView("li");
    if (top == QLatin1StringView("dt") || top == QLatin1StringView("dd"))
        return listed(next, {"dt", "dd"});
    if (top == QLatin1StringView("tr"))
        return next == QLatin1StringView("tr");
    if (top == QLatin1StringView("td") || top == QLatin1StringView("th"))
        return listed(next, {"td", "th", "tr"});
    if (top == QLatin1StringView("option"))
        return listed(next, {"option", "optgroup"});
    if (top == QLatin1StringView("p"))
        return listed(next, {"p",       "div",    "ul",     "ol",  "table",  "h1",  "h2",   "h3",     "h4",
                             "h5",      "h6",     "pre",    "section", "article", "header", "footer", "nav",
                             "form",    "blockquote", "hr", "main", "aside", "figure"});
    return false;
}

struct LexFailure {};

// Serves one run over one text. It keeps a reference to the source, so that string must outlive
// the object.
class Html {
public:
    Html(const QString& source, bool partial)
        : m_src(source)
        , m_n(source.size())
        , m_partial(partial) {}

    std::optional<QString> format();

private:
    QStringView text(const Item& item) const { return QStringView(m_src).mid(item.start, item.length); }
    // Past the end this gives a null character, which matches nothing the lexer tests for, so
    // lookahead needs no bounds check of its own.
    QChar at(qsizetype i) const { return i < m_n ? m_src.at(i) : QChar(); }
    void add(ItemKind kind, qsizetype start, qsizetype end, QString name = {});
    qsizetype tagEnd(qsizetype i) const;
    void lex();
    void structure();
    bool isBlock(const Item& item) const;
    bool keepsInline(qsizetype i) const;
    std::optional<QString> formatBody(const Item& raw, int level) const;
    QString render();

    const QString& m_src;
    qsizetype m_n;
    bool m_partial;
    QString m_lower;
    std::vector<Item> m_items;
    // Parallel to m_items, like m_partner, which links paired tags in both directions and holds -1
    // for everything else.
    std::vector<int> m_level;
    std::vector<qsizetype> m_partner;
    int m_pendingNewlines = 0;
    bool m_pendingSpace = false;
};

// Moves the pending white space into the new item and resets it, so a gap is counted once. `end`
// is exclusive.
void Html::add(ItemKind kind, qsizetype start, qsizetype end, QString name) {
    m_items.push_back(Item{kind, start, end - start, std::move(name), m_pendingNewlines, m_pendingSpace});
    m_pendingNewlines = 0;
    m_pendingSpace = false;
}

// Just after the ">" that ends the tag starting at `i`; quoted attribute values may hold ">".
qsizetype Html::tagEnd(qsizetype i) const {
    QChar quote;
    for (qsizetype j = i + 1; j < m_n; ++j) {
        const QChar c = m_src.at(j);
        // A null quote means outside a value. Inside one, just the same quote ends it, so an
        // apostrophe within double quotes is plain text.
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
        } else if (c == QLatin1Char('>')) {
            return j + 1;
        }
    }
    if (!m_partial)
        throw LexFailure{};
    return m_n;
}

void Html::lex() {
    static const QRegularExpression nameRe(QStringLiteral("^</?([A-Za-z][A-Za-z0-9:_.-]*)"));
    const QStringView source(m_src);
    qsizetype i = 0;
    while (i < m_n) {
        const QChar c = m_src.at(i);
        if (isSpace(c)) {
            if (c == QLatin1Char('\n'))
                ++m_pendingNewlines;
            else
                m_pendingSpace = true;
            ++i;
        } else if (source.mid(i).startsWith(QLatin1StringView("<!--"))) {
            // Comments have to be tested before declarations, whose rule would end them at the
            // first closing angle bracket.
            qsizetype end = m_src.indexOf(QLatin1StringView("-->"), i + 4);
            if (end < 0) {
                if (!m_partial)
                    throw LexFailure{};
                end = m_n;
            } else {
                end += 3;
            }
            add(ItemKind::comment, i, end);
            i = end;
        } else if (c == QLatin1Char('<') && (at(i + 1) == QLatin1Char('!') || at(i + 1) == QLatin1Char('?'))) {
            const qsizetype end = tagEnd(i);
            add(ItemKind::decl, i, end);
            i = end;
        } else if (c == QLatin1Char('<') &&
                   (isAsciiLetter(at(i + 1)) || (at(i + 1) == QLatin1Char('/') && isAsciiLetter(at(i + 2))))) {
            const qsizetype end = tagEnd(i);
            const QStringView tag = source.mid(i, end - i);
            const QString name = nameRe.match(tag).captured(1).toLower();
            if (tag.startsWith(QLatin1StringView("</"))) {
                add(ItemKind::close, i, end, name);
                i = end;
                continue;
            }
            // A slash at the end makes any element single, so a script tag written that way gets
            // no raw body.
            const bool single = tag.endsWith(QLatin1StringView("/>")) || isVoidElement(name);
            add(single ? ItemKind::single : ItemKind::open, i, end, name);
            i = end;
            if (single || !isRawElement(name))
                continue;
            // A raw body runs to its element's closing tag, in any case.
            if (m_lower.isEmpty()) {
                // Lower case for ASCII letters only: a full case mapping can change the length
                // (U+0130 becomes two characters), and positions found here are used in the source.
                m_lower = m_src;
                for (QChar& c : m_lower) {
                    if (c.unicode() >= 'A' && c.unicode() <= 'Z')
                        c = QChar(c.unicode() + ('a' - 'A'));
                }
            }
            const qsizetype close = m_lower.indexOf(QStringLiteral("</") + name, i);
            if (close < 0 && !m_partial)
                throw LexFailure{};
            const qsizetype bodyEnd = close < 0 ? m_n : close;
            // Bypasses add() because the white space after the opening tag belongs to the body.
            // The size is read before the item goes in, so minus one is the index of the opening
            // tag just added. An empty body gets an item too.
            m_items.push_back(Item{ItemKind::raw, i, bodyEnd - i, name, 0, false, qsizetype(m_items.size()) - 1});
            i = bodyEnd;
        } else {
            // Starting one past i guarantees progress: in "1 < 2" the middle sign opens no tag and
            // becomes a text item of length 1.
            qsizetype end = i + 1;
            while (end < m_n && !isSpace(m_src.at(end)) && m_src.at(end) != QLatin1Char('<'))
                ++end;
            add(ItemKind::text, i, end);
            i = end;
        }
    }
}

bool Html::isBlock(const Item& item) const {
    switch (item.kind) {
    case ItemKind::open:
    case ItemKind::close:
    case ItemKind::single: return !isInlineElement(item.name);
    case ItemKind::decl: return true;
    default: return false;
    }
}

// The stack holds the indexes of open items, and depth equals the number of block elements among
// them, so popping a block lowers depth by one. Inline elements are stacked for pairing but add no
// depth.
void Html::structure() {
    const qsizetype count = qsizetype(m_items.size());
    m_level.assign(size_t(count), 0);
    m_partner.assign(size_t(count), -1);
    std::vector<qsizetype> stack;
    int depth = 0;
    // Ends elements whose closing tag was left out. They keep partner -1, so keepsInline() refuses
    // them.
    auto closeImplied = [&](const Item& item) {
        while (!stack.empty() && closesImplicitly(m_items[size_t(stack.back())].name, item.name)) {
            if (isBlock(m_items[size_t(stack.back())]))
                --depth;
            stack.pop_back();
        }
    };
    for (qsizetype i = 0; i < count; ++i) {
        const Item& item = m_items[size_t(i)];
        switch (item.kind) {
        case ItemKind::open:
            // This must precede reading depth: with an li open at level 1 depth is 2, and the next
            // li has to bring it back to 1 to line up.
            closeImplied(item);
            m_level[size_t(i)] = depth;
            stack.push_back(i);
            if (isBlock(item))
                ++depth;
            break;
        case ItemKind::close: {
            qsizetype found = qsizetype(stack.size()) - 1;
            // Finds the nearest open element of that name. Without one the tag is stray, pops
            // nothing and takes the current level.
            while (found >= 0 && m_items[size_t(stack[size_t(found)])].name != item.name)
                --found;
            if (found >= 0) {
                // Elements left open inside this one stay without partner.
                while (qsizetype(stack.size()) > found) {
                    const qsizetype popped = stack.back();
                    stack.pop_back();
                    if (isBlock(m_items[size_t(popped)]))
                        --depth;
                    // True just for the matching element: closing a div with b and i open inside
                    // pops i at size 2, b at size 1, and pairs the div at size 0.
                    if (qsizetype(stack.size()) == found) {
                        m_partner[size_t(popped)] = i;
                        m_partner[size_t(i)] = popped;
                    }
                }
            }
            m_level[size_t(i)] = depth;
            break;
        }
        case ItemKind::single:
            // An example is hr, which ends an open p.
            if (isBlock(item))
                closeImplied(item);
            m_level[size_t(i)] = depth;
            break;
        default: m_level[size_t(i)] = depth; break;
        }
    }
}

// An open block element written on one line, holding only inline content and at most 80
// characters wide, stays on that line.
bool Html::keepsInline(qsizetype i) const {
    const qsizetype partner = m_partner[size_t(i)];
    if (partner < 0)
        return false;
    // Both tags count, the indentation does not. A bare p around "Hi there" gives 3 + 2 + (5 + 1)
    // + 4 = 15.
    qsizetype width = m_items[size_t(i)].length;
    for (qsizetype j = i + 1; j <= partner; ++j) {
        const Item& item = m_items[size_t(j)];
        // render() drops blank script and style bodies, so line feeds in them need not open the
        // element up.
        if (item.kind == ItemKind::raw && trimmedView(text(item)).isEmpty())
            continue;
        if (item.newlinesBefore > 0 || text(item).contains(QLatin1Char('\n')))
            return false;
        // The closing tag at `partner` is a block itself and must not count against its own
        // element.
        if (j < partner && (isBlock(item) || item.kind == ItemKind::raw))
            return false;
        width += item.length + (item.spaced ? 1 : 0);
        if (width > 80)
            return false;
    }
    return true;
}

// Gives the body with its indentation in place, or none when it is to be copied as it stands: pre,
// textarea, script types not handled here, and bodies the formatters reject.
std::optional<QString> Html::formatBody(const Item& raw, int level) const {
    const QString indentation(level * 2, QLatin1Char(' '));
    const QString openTag = text(m_items[size_t(raw.openTag)]).toString().toLower();
    const QString body = text(raw).toString();
    if (raw.name == QLatin1StringView("style")) {
        static const QRegularExpression lang(QStringLiteral("lang\\s*=\\s*[\"']?(scss|less)"));
        const Dialect dialect = lang.match(openTag).hasMatch() ? Dialect::scss : Dialect::css;
        return formatCode(body, dialect, m_partial, indentation);
    }
    if (raw.name != QLatin1StringView("script"))
        return std::nullopt;
    static const QRegularExpression typeRe(QStringLiteral("type\\s*=\\s*[\"']?([^\"'\\s>]+)"));
    const QRegularExpressionMatch type = typeRe.match(openTag);
    const QString kind = type.hasMatch() ? type.captured(1) : QString();
    // An empty type counts as JavaScript too: the pattern needs a character after the quote, so
    // type="" does not match.
    if (!type.hasMatch() || kind.contains(QLatin1StringView("javascript")) || kind.contains(QLatin1StringView("ecmascript")) ||
        kind == QLatin1StringView("module"))
        return formatCode(body, Dialect::js, m_partial, indentation);
    if (kind.contains(QLatin1StringView("json")) || kind == QLatin1StringView("importmap")) {
        // formatJson() takes no base indentation, so it is put before each line here.
        const std::optional<QString> json = formatJson(trimmedView(body).toString(), m_partial);
        if (!json)
            return std::nullopt;
        QString out;
        const qsizetype limit = formattedLimit(json->size() + indentation.size());
        const QStringList lines = json->split(QLatin1Char('\n'));
        for (qsizetype k = 0; k < lines.size(); ++k) {
            if (k > 0)
                out += QLatin1Char('\n');
            addIndent(out, 0, limit, indentation);
            out += lines.at(k);
        }
        return out;
    }
    return std::nullopt;
}

QString Html::render() {
    const qsizetype count = qsizetype(m_items.size());
    const qsizetype limit = formattedLimit(m_src.size());
    std::vector<bool> inlineOpen(size_t(count), false);
    std::vector<bool> inlineClose(size_t(count), false);
    // Settled before writing starts, because an opening tag and its closing tag must both know
    // that their element stays on one line.
    for (qsizetype i = 0; i < count; ++i) {
        const Item& item = m_items[size_t(i)];
        if (item.kind == ItemKind::open && isBlock(item) && keepsInline(i)) {
            inlineOpen[size_t(i)] = true;
            inlineClose[size_t(m_partner[size_t(i)])] = true;
        }
    }
    QString out;
    out.reserve(m_n + m_n / 4);
    bool afterBlock = false;
    bool afterBody = false;
    bool afterVerbatim = false;
    bool first = true;
    qsizetype previous = -1;
    for (qsizetype i = 0; i < count; ++i) {
        const Item& item = m_items[size_t(i)];
        if (item.kind == ItemKind::raw) {
            const bool keepsBlank = item.name == QLatin1StringView("pre") || item.name == QLatin1StringView("textarea");
            // Leaves the flags and `previous` alone, so the closing tag is treated as if it
            // followed its opening tag directly.
            if (!keepsBlank && trimmedView(text(item)).isEmpty())
                continue;
            const std::optional<QString> body = formatBody(item, m_level[size_t(i)]);
            if (body && !trimmedView(*body).isEmpty()) {
                qsizetype end = body->size();
                while (end > 0 && isSpace(body->at(end - 1)))
                    --end;
                // The formatted body indents its own first line, so a bare line feed is enough.
                // Its trailing white space goes because the closing tag brings its own break.
                out += QLatin1Char('\n');
                out += QStringView(*body).left(end);
                afterBody = true;
            } else {
                out += text(item);
                // Keeps break and space away from the closing tag; in pre or textarea an added
                // character would be content.
                afterVerbatim = true;
            }
            afterBlock = false;
            first = false;
            previous = i;
            continue;
        }
        if (first) {
            first = false;
        } else if (!afterVerbatim) {
            const bool plainBreak = afterBlock || afterBody || item.newlinesBefore > 0;
            bool lineBreak = plainBreak;
            if (isBlock(item)) {
                const bool closesOwnOpen = item.kind == ItemKind::close && m_partner[size_t(i)] >= 0 &&
                                           m_partner[size_t(i)] == previous;
                // Block tags start a line, except a closing tag that directly follows its opening
                // tag or ends an element kept on one line.
                lineBreak = inlineClose[size_t(i)] || closesOwnOpen ? plainBreak : true;
            }
            if (lineBreak) {
                // Two or more line feeds shrink to one blank line.
                out += item.newlinesBefore >= 2 ? QLatin1StringView("\n\n") : QLatin1StringView("\n");
                addIndent(out, m_level[size_t(i)], limit);
            } else if (item.spaced || item.newlinesBefore > 0) {
                out += QLatin1Char(' ');
            }
        }
        out += text(item);
        // Asks about inlineOpen alone, so an element kept on one line has no break after its
        // opening tag but still gets one after its closing tag.
        afterBlock = isBlock(item) && !inlineOpen[size_t(i)];
        afterBody = false;
        afterVerbatim = false;
        previous = i;
    }
    return out;
}

std::optional<QString> Html::format() {
    try {
        lex();
    } catch (const LexFailure&) {
        return std::nullopt;
    }
    // Text of nothing but white space gives no items.
    if (m_items.empty())
        return std::nullopt;
    structure();
    return render();
}

} // namespace html_items

std::optional<QString> formatHtml(const QString& text, bool partial) {
    return html_items::Html(text, partial).format();
}

} // namespace parvolan::code_format
