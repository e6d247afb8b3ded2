// The token formatter for style sheets and scripts: a lexer that knows just enough of CSS, SCSS
// and JavaScript to find where tokens begin and end, and a layout that only decides, between two
// tokens, whether to stay on the line or break to the block's indentation.

#include "app/services/viewers/code_format_parts.h"

#include <QStringView>

#include <vector>

namespace parvolan::code_format {

namespace script_tokens {

// Splits style sheets and JavaScript into tokens over source ranges and writes them back unchanged
// with new white space in between. formatCode() is the way in: Lexer::lex() yields the tokens with
// the gap before them, Layout::matchBrackets() pairs the brackets, and Layout::render() puts a
// break, a space or nothing before a token. render() reads the pairs, so matchBrackets() has to
// run first. Line feeds between tokens are kept as breaks, so the layout splits lines but joins
// none. Text that cannot be tokenised throws LexFailure, which formatCode() turns into no result;
// mismatched brackets end the same way.
enum class Kind { word, punct, string, comment, lineComment, verbatim };

struct Token {
    Kind kind;
    qsizetype start;
    qsizetype length;
    int newlinesBefore;
    bool spaced;
    // Set on a ")" that ends the head of if, while, for or with. After it a slash starts a regular
    // expression, as in "if (a) /b/.test(c)"; after the ")" of a call it divides.
    bool closesControl = false;
};

// Thrown inside the lexer when the text cannot be tokenised safely; caught by formatCode.
struct LexFailure {};

// Serves a single lex() call, which moves the tokens out at the end. The scan methods return the
// position just past a construct and change no state; lex() turns their results into tokens. The
// source is held by reference and must outlive the lexer.
class Lexer {
public:
    Lexer(const QString& source, Dialect dialect, bool partial)
        : m_src(source)
        , m_n(source.size())
        , m_dialect(dialect)
        , m_partial(partial) {}

    std::vector<Token> lex();

private:
    QChar at(qsizetype i) const { return i < m_n ? m_src.at(i) : QChar(); }
    bool startsAt(qsizetype i, QLatin1StringView text) const {
        return QStringView(m_src).mid(i).startsWith(text);
    }
    // A hyphen belongs to words in style sheets, so "margin-top" is one token, while "a-b" in
    // JavaScript is three. From 0x80 on everything counts as a word character, so both halves of a
    // surrogate pair stay in one token.
    bool isWordChar(QChar c) const {
        const char16_t u = c.unicode();
        return isAsciiLetter(c) || (u >= '0' && u <= '9') || u == '_' || u == '$' || u >= 0x80 ||
               (u == '-' && m_dialect != Dialect::js);
    }
    QStringView text(const Token& token) const { return QStringView(m_src).mid(token.start, token.length); }
    bool isPunct(const Token* token, char16_t c) const {
        return token && token->kind == Kind::punct && m_src.at(token->start) == QChar(c);
    }

    void add(Kind kind, qsizetype start, qsizetype end);
    qsizetype scanString(qsizetype i) const;
    qsizetype scanTemplateRest(qsizetype i) const;
    qsizetype scanBalanced(qsizetype i) const;
    qsizetype scanNested(qsizetype i, bool inTemplate) const;
    std::optional<qsizetype> scanRegex(qsizetype i) const;
    std::optional<qsizetype> scanUrlArgument(qsizetype i) const;
    qsizetype blockCommentEnd(qsizetype i) const;
    qsizetype lineEnd(qsizetype i) const;
    bool operandExpected() const;

    const QString& m_src;
    qsizetype m_n;
    Dialect m_dialect;
    bool m_partial;
    std::vector<Token> m_tokens;
    int m_pendingNewlines = 0;
    bool m_pendingSpace = false;
    // Index of the last token that is not a comment, or -1.
    qsizetype m_last = -1;
    // One entry per open "(": whether it follows if, while, for or with.
    std::vector<bool> m_controlParens;
};

// Hands the pending white space to the token and resets it. Comments leave m_last alone, so the
// choice between division and regular expression looks past them.
void Lexer::add(Kind kind, qsizetype start, qsizetype end) {
    m_tokens.push_back(Token{kind, start, end - start, m_pendingNewlines, m_pendingSpace});
    m_pendingNewlines = 0;
    m_pendingSpace = false;
    if (kind != Kind::comment && kind != Kind::lineComment)
        m_last = qsizetype(m_tokens.size()) - 1;
}

// From the opening quote at `i` to just after the closing one.
qsizetype Lexer::scanString(qsizetype i) const {
    const QChar quote = m_src.at(i);
    qsizetype j = i + 1;
    while (j < m_n) {
        const QChar c = m_src.at(j);
        // Skips the escaped character, so an escaped quote does not end the string and a backslash
        // before a line feed lets it go on. A backslash at the very end steps past m_n, which is
        // why the last return gives m_n and not j.
        if (c == QLatin1Char('\\')) {
            j += 2;
            continue;
        }
        // Fails for partial text as well; a cut-off text is forgiven a missing end, not a line
        // feed inside the quotes.
        if (c == QLatin1Char('\n'))
            throw LexFailure{};
        if (c == quote)
            return j + 1;
        ++j;
    }
    if (!m_partial)
        throw LexFailure{};
    return m_n;
}

// From just after the opening backquote to just after the closing one.
qsizetype Lexer::scanTemplateRest(qsizetype i) const {
    return scanNested(i, true);
}

qsizetype Lexer::blockCommentEnd(qsizetype i) const {
    // Searching from i + 2 keeps the star of the opening from doubling as that of the closing. On
    // -1, lex() fails or takes the rest of a partial text, and scanNested() moves to the end.
    const qsizetype close = m_src.indexOf(QLatin1StringView("*/"), i + 2);
    return close < 0 ? -1 : close + 2;
}

// Stops before the line feed, so that lex() counts it for the next token.
qsizetype Lexer::lineEnd(qsizetype i) const {
    const qsizetype feed = m_src.indexOf(QLatin1Char('\n'), i);
    return feed < 0 ? m_n : feed;
}

// From just after an opening brace to just after its closing brace, skipping strings and
// comments, which may hold braces of their own.
qsizetype Lexer::scanBalanced(qsizetype i) const {
    return scanNested(i, false);
}

// From just after an opening backquote (`inTemplate`) or brace to just after what closes it,
// through templates inside braces inside templates: the open pieces are kept on a stack of our
// own, so a file that nests them a hundred thousand deep cannot run the call stack out.
qsizetype Lexer::scanNested(qsizetype i, bool inTemplate) const {
    constexpr int kTemplate = -1;
    // Per open piece: kTemplate, or the count of braces open in it.
    std::vector<int> open{inTemplate ? kTemplate : 1};
    // For the template "a${ {b: 1} }c" the stack starts as -1, becomes -1, 1 at "${", then -1, 2
    // at the inner brace, then -1, 1 and -1 as the braces close; the final backquote empties it
    // and ends the scan.
    qsizetype j = i;
    while (j < m_n) {
        const QChar c = m_src.at(j);
        if (open.back() == kTemplate) {
            if (c == QLatin1Char('\\')) {
                j += 2;
            } else if (c == QLatin1Char('`')) {
                ++j;
                open.pop_back();
                if (open.empty())
                    return j;
            } else if (c == QLatin1Char('$') && at(j + 1) == QLatin1Char('{')) {
                j += 2;
                open.push_back(1);
            } else {
                ++j;
            }
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            j = scanString(j);
        } else if (c == QLatin1Char('`') && m_dialect == Dialect::js) {
            ++j;
            open.push_back(kTemplate);
        } else if (startsAt(j, QLatin1StringView("/*"))) {
            const qsizetype end = blockCommentEnd(j);
            // An unclosed comment swallows the rest, and the check after the loop decides whether
            // that is a failure.
            j = end < 0 ? m_n : end;
        } else if (startsAt(j, QLatin1StringView("//")) && m_dialect != Dialect::css) {
            j = lineEnd(j);
        } else if (c == QLatin1Char('{')) {
            ++open.back();
            ++j;
        } else if (c == QLatin1Char('}')) {
            ++j;
            if (--open.back() == 0) {
                open.pop_back();
                if (open.empty())
                    return j;
            }
        } else {
            ++j;
        }
    }
    if (!m_partial)
        throw LexFailure{};
    return m_n;
}

// A regular expression literal from the slash at `i`, with its flags; none when it is not one.
std::optional<qsizetype> Lexer::scanRegex(qsizetype i) const {
    // Inside square brackets a slash is an ordinary character: "/[/]/g" ends at its third slash,
    // and the flag is then taken in.
    bool inClass = false;
    qsizetype j = i + 1;
    while (j < m_n) {
        const QChar c = m_src.at(j);
        // Such a literal cannot span lines, so the slash is no opening one and lex() adds it as
        // punctuation.
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            return std::nullopt;
        if (c == QLatin1Char('\\')) {
            j += 2;
            continue;
        }
        if (c == QLatin1Char('['))
            inClass = true;
        else if (c == QLatin1Char(']'))
            inClass = false;
        else if (c == QLatin1Char('/') && !inClass) {
            ++j;
            while (j < m_n && isWordChar(m_src.at(j)))
                ++j;
            return j;
        }
        ++j;
    }
    return std::nullopt;
}

// The end of url( … ) whose "(" is at `i`; none abandons the argument.
std::optional<qsizetype> Lexer::scanUrlArgument(qsizetype i) const {
    // An unquoted address may hold double slashes or semicolons, which lex() would otherwise read
    // as comments or separate tokens.
    qsizetype j = i + 1;
    while (j < m_n) {
        const QChar c = m_src.at(j);
        if (c == QLatin1Char('\n'))
            return std::nullopt;
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            // A failing string just abandons the argument here: "url" then becomes a plain word
            // and its bracket a token of its own.
            try {
                j = scanString(j);
            } catch (const LexFailure&) {
                return std::nullopt;
            }
            continue;
        }
        if (c == QLatin1Char(')'))
            return j + 1;
        ++j;
    }
    return std::nullopt;
}

// Tells whether a value may begin after the last token that is no comment, which decides if "/"
// can open a regular expression and "<" markup. In "a / b" the last token is a word, so the slash
// divides; in "x = /b/" it is "=", so a literal starts.
bool Lexer::operandExpected() const {
    if (m_last < 0)
        return true;
    const Token& last = m_tokens[size_t(m_last)];
    switch (last.kind) {
    case Kind::word: {
        // After these words an operand follows. Other words, numbers among them, are operands
        // themselves, so a slash after them divides.
        static const char* const words[] = {"return", "typeof", "instanceof", "in", "of", "new", "delete", "void",
                                            "throw", "case", "do", "else", "yield", "await", "extends"};
        const QStringView word = text(last);
        for (const char* listed : words) {
            if (word == QLatin1StringView(listed))
                return true;
        }
        return false;
    }
    case Kind::string:
    case Kind::verbatim: return false;
    case Kind::punct: break;
    case Kind::comment:
    case Kind::lineComment: return true;
    }
    const QChar c = m_src.at(last.start);
    if (c == QLatin1Char(')'))
        return last.closesControl;
    if (c == QLatin1Char(']'))
        return false;
    // The second half of "++" or "--" ends an operand.
    if ((c == QLatin1Char('+') || c == QLatin1Char('-')) && m_last == qsizetype(m_tokens.size()) - 1 && m_last > 0 &&
        !last.spaced && last.newlinesBefore == 0 && isPunct(&m_tokens[size_t(m_last - 1)], c.unicode()))
        return false;
    return true;
}

std::vector<Token> Lexer::lex() {
    const bool js = m_dialect == Dialect::js;
    qsizetype i = 0;
    // Stored as a line comment, so render() forces a break after it and m_last stays -1.
    if (js && m_src.startsWith(QLatin1StringView("#!"))) {
        const qsizetype end = lineEnd(0);
        add(Kind::lineComment, 0, end);
        i = end;
    }
    while (i < m_n) {
        const QChar c = m_src.at(i);
        const char16_t u = c.unicode();
        if (isSpace(c)) {
            if (u == '\n')
                ++m_pendingNewlines;
            else
                m_pendingSpace = true;
            ++i;
        } else if (startsAt(i, QLatin1StringView("/*"))) {
            // Comments are tested before regular expressions, as both begin with a slash.
            qsizetype end = blockCommentEnd(i);
            if (end < 0) {
                if (!m_partial)
                    throw LexFailure{};
                end = m_n;
            }
            add(Kind::comment, i, end);
            i = end;
        } else if (startsAt(i, QLatin1StringView("//")) && m_dialect != Dialect::css) {
            const qsizetype end = lineEnd(i);
            add(Kind::lineComment, i, end);
            i = end;
        } else if (u == '"' || u == '\'') {
            const qsizetype end = scanString(i);
            add(Kind::string, i, end);
            i = end;
        } else if (js && u == '`') {
            const qsizetype end = scanTemplateRest(i + 1);
            add(Kind::string, i, end);
            i = end;
        } else if (js && u == '/' && operandExpected()) {
            if (const auto end = scanRegex(i)) {
                add(Kind::verbatim, i, *end);
                i = *end;
            } else {
                add(Kind::punct, i, i + 1);
                ++i;
            }
        } else if (js && u == '<' && operandExpected() && (isAsciiLetter(at(i + 1)) || at(i + 1) == QLatin1Char('>'))) {
            // Markup inside a script: its text is not ours to lay out.
            throw LexFailure{};
        } else if (!js && (u == '#' || u == '@') && at(i + 1) == QLatin1Char('{')) {
            // Interpolation such as "#{$name}" becomes one token; as a loose brace it would be
            // laid out like a block.
            const qsizetype end = scanBalanced(i + 2);
            add(Kind::verbatim, i, end);
            i = end;
        } else if (isWordChar(c)) {
            qsizetype end = i + 1;
            while (end < m_n && isWordChar(m_src.at(end)))
                ++end;
            // The bracket has to follow the word directly. When the argument has an end, it
            // becomes part of the word token.
            if (!js && end - i == 3 && QStringView(m_src).mid(i, 3).compare(QLatin1StringView("url"), Qt::CaseInsensitive) == 0 &&
                at(end) == QLatin1Char('(')) {
                if (const auto argumentEnd = scanUrlArgument(end))
                    end = *argumentEnd;
            }
            add(Kind::word, i, end);
            i = end;
        } else {
            // Worked out before add() below, while m_last still points at the token in front of
            // the "(".
            bool control = false;
            if (u == '(' && m_last >= 0 && m_tokens[size_t(m_last)].kind == Kind::word) {
                const QStringView word = text(m_tokens[size_t(m_last)]);
                control = word == QLatin1StringView("if") || word == QLatin1StringView("while") ||
                          word == QLatin1StringView("for") || word == QLatin1StringView("with");
            }
            add(Kind::punct, i, i + 1);
            if (u == '(') {
                m_controlParens.push_back(control);
            } else if (u == ')' && !m_controlParens.empty()) {
                // In "if (f(a)) /b/" the stack holds true, false: the first ")" takes the false of
                // the call, the second the true of the if.
                m_tokens.back().closesControl = m_controlParens.back();
                m_controlParens.pop_back();
            }
            ++i;
        }
    }
    return std::move(m_tokens);
}

// An open bracket as render() sees it. A broken one adds a level of depth, and objectLiteral makes
// the commas directly inside a broken brace end their lines.
struct Frame {
    char16_t open;
    bool broken;
    bool objectLiteral;
};

// Refers to the source the token ranges point into, so that string must outlive the object.
// m_partner is empty until matchBrackets() has run, and fitsInline() indexes it.
class Layout {
public:
    Layout(const QString& source, std::vector<Token> tokens, Dialect dialect, QString baseIndent)
        : m_src(source)
        , m_tokens(std::move(tokens))
        , m_dialect(dialect)
        , m_baseIndent(std::move(baseIndent)) {}

    // Pairs every bracket with its partner; false for unbalanced or mismatched brackets, and for
    // unclosed ones unless the text may be cut off.
    bool matchBrackets(bool partial);
    QString render();

private:
    QStringView text(qsizetype i) const {
        const Token& token = m_tokens[size_t(i)];
        return QStringView(m_src).mid(token.start, token.length);
    }
    bool isPunct(qsizetype i, char16_t c) const {
        // Both bounds are checked, so callers may ask about i - 1 or i + 1 at the edges. isWord()
        // has no such check and needs a valid index.
        return i >= 0 && i < qsizetype(m_tokens.size()) && m_tokens[size_t(i)].kind == Kind::punct &&
               m_src.at(m_tokens[size_t(i)].start) == QChar(c);
    }
    bool isWord(qsizetype i, QLatin1StringView word) const {
        return m_tokens[size_t(i)].kind == Kind::word && text(i) == word;
    }
    bool isCloser(qsizetype i) const { return isPunct(i, '}') || isPunct(i, ')') || isPunct(i, ']'); }
    // "=>" written as one.
    bool isArrowEnd(qsizetype i) const {
        const Token& token = m_tokens[size_t(i)];
        return isPunct(i, '>') && !token.spaced && token.newlinesBefore == 0 && isPunct(i - 1, '=');
    }
    // What may follow a block's "}" on its line: "} else {", "});", "}, {".
    bool isGlue(qsizetype i) const;
    bool spaceBefore(qsizetype i) const;
    bool fitsInline(qsizetype i, int level = 0) const;
    bool opensObject(qsizetype i) const;

    const QString& m_src;
    std::vector<Token> m_tokens;
    Dialect m_dialect;
    QString m_baseIndent;
    std::vector<qsizetype> m_partner;
};

bool Layout::matchBrackets(bool partial) {
    // The -1 stays on tokens that are no brackets and on openers left open in partial text;
    // fitsInline() refuses the latter.
    m_partner.assign(m_tokens.size(), -1);
    std::vector<qsizetype> open;
    for (qsizetype i = 0; i < qsizetype(m_tokens.size()); ++i) {
        if (isPunct(i, '{') || isPunct(i, '(') || isPunct(i, '[')) {
            open.push_back(i);
        } else if (isCloser(i)) {
            // Fails for partial text too: a cut at the end can lose closing brackets but not add
            // one.
            if (open.empty())
                return false;
            const char16_t opener = m_src.at(m_tokens[size_t(open.back())].start).unicode();
            const char16_t closer = m_src.at(m_tokens[size_t(i)].start).unicode();
            if ((opener == '{' && closer != '}') || (opener == '(' && closer != ')') || (opener == '[' && closer != ']'))
                return false;
            m_partner[size_t(i)] = open.back();
            m_partner[size_t(open.back())] = i;
            open.pop_back();
        }
    }
    return open.empty() || partial;
}

// "while" is listed for do loops, "(" for a function called where it is written, and "." for
// chained calls. The index must be valid.
bool Layout::isGlue(qsizetype i) const {
    const Token& token = m_tokens[size_t(i)];
    if (token.kind == Kind::punct) {
        const char16_t c = m_src.at(token.start).unicode();
        return c == ')' || c == ']' || c == ',' || c == ';' || c == '.' || c == '(' || c == '?' || c == ':';
    }
    return isWord(i, QLatin1StringView("else")) || isWord(i, QLatin1StringView("catch")) ||
           isWord(i, QLatin1StringView("finally")) || isWord(i, QLatin1StringView("while"));
}

// Spaces in the source shrink to one. A missing one is added in a few places, such as between ")"
// and "{" or before a line comment. Other tokens that touched stay touching, so "==" and "1.5",
// which are several tokens here, are not torn apart.
bool Layout::spaceBefore(qsizetype i) const {
    const Token& token = m_tokens[size_t(i)];
    if (token.spaced)
        return true;
    if (i == 0)
        return false;
    const Token& previous = m_tokens[size_t(i - 1)];
    if (isPunct(i, '{')) {
        return previous.kind == Kind::word || previous.kind == Kind::string || previous.kind == Kind::verbatim ||
               isPunct(i - 1, ')') || isPunct(i - 1, ']') || (m_dialect == Dialect::js && isArrowEnd(i - 1));
    }
    if (token.kind == Kind::lineComment)
        return true;
    return token.kind == Kind::word && isPunct(i - 1, '}');
}

// A script block already written on one line, with no statement separator at its top level and
// at most 80 characters wide, stays on that line.
bool Layout::fitsInline(qsizetype i, int level) const {
    // Every level of blocks inside takes at least "{x}" of the 80 columns, so a block nested
    // deeper than this never fits; saying so at once keeps a hostile file's nesting off the stack.
    constexpr int kDeepestInline = 40;
    const qsizetype partner = m_partner[size_t(i)];
    // Style sheet blocks with content open up in all cases, and an opener without a partner has no
    // end to measure to.
    if (m_dialect != Dialect::js || partner < 0 || level > kDeepestInline)
        return false;
    // Starts at 1 for the brace itself: "{ a: 1 }" counts 1 + 2 + 1 + 2 + 2 = 8. The indentation
    // and whatever stands before the brace are left out.
    qsizetype width = 1;
    int nesting = 0;
    for (qsizetype j = i + 1; j <= partner; ++j) {
        const Token& token = m_tokens[size_t(j)];
        if (token.newlinesBefore > 0 || token.kind == Kind::lineComment || text(j).contains(QLatin1Char('\n')))
            return false;
        if (j < partner) {
            if (isPunct(j, '{')) {
                // An inner block that has to break opens the outer one as well; an empty pair of
                // braces is no obstacle.
                if (!isPunct(j + 1, '}') && !fitsInline(j, level + 1))
                    return false;
                ++nesting;
            } else if (isPunct(j, '(') || isPunct(j, '[')) {
                ++nesting;
            } else if (isPunct(j, ')') || isPunct(j, ']')) {
                --nesting;
            } else if (isPunct(j, '}')) {
                // An inner block that ends at the top level must be followed by something that may
                // share its line. The outer "}" does not qualify, so "{ if (a) { b } }" opens up,
                // while "{ f({ b }) }" can stay, as its inner brace closes at nesting 1.
                if (--nesting == 0 && !isGlue(j + 1))
                    return false;
            } else if (isPunct(j, ';') && nesting == 0) {
                // Semicolons in the head of a for loop sit at nesting 1 and do not get here.
                return false;
            }
        }
        width += token.length + (spaceBefore(j) ? 1 : 0);
        if (width > 80)
            return false;
    }
    return true;
}

// Decides from the last token before the brace that is no comment; render() uses the answer to
// choose whether commas break lines. After the ")" of a function head it is false, after "=" or
// "return" true.
bool Layout::opensObject(qsizetype i) const {
    qsizetype k = i - 1;
    while (k >= 0 && (m_tokens[size_t(k)].kind == Kind::comment || m_tokens[size_t(k)].kind == Kind::lineComment))
        --k;
    if (k < 0)
        return false;
    const Token& token = m_tokens[size_t(k)];
    if (token.kind == Kind::punct) {
        // Must come before the marks, which contain ">": a brace after an arrow opens a function
        // body, not an object.
        if (isArrowEnd(k))
            return false;
        static const QLatin1StringView marks("=(,:[?!&|+-*%<>~^");
        return marks.contains(m_src.at(token.start));
    }
    if (token.kind == Kind::word) {
        static const char* const words[] = {"return", "yield", "await", "typeof", "void",
                                            "in",     "of",    "case",  "export", "import"};
        for (const char* listed : words) {
            if (text(k) == QLatin1StringView(listed))
                return true;
        }
    }
    return false;
}

// Carries state from one token to the next: breakAfter asks for a break, afterClose lets what may
// follow a "}" stay on its line, and forceBreak overrides both after a line comment, since text
// joined to it would become part of the comment.
QString Layout::render() {
    QString out;
    out.reserve(m_src.size() + m_src.size() / 4);
    const qsizetype limit = formattedLimit(m_src.size() + m_baseIndent.size());
    std::vector<Frame> frames;
    int depth = 0;
    bool breakAfter = false;
    bool afterClose = false;
    bool forceBreak = false;
    const bool js = m_dialect == Dialect::js;
    const qsizetype count = qsizetype(m_tokens.size());
    for (qsizetype i = 0; i < count; ++i) {
        const Token& token = m_tokens[size_t(i)];
        std::optional<Frame> closed;
        if (i == 0) {
            // The first token has no break before it, so it gets the base indentation here and its
            // leading line feeds are dropped.
            out += m_baseIndent;
        } else {
            bool lineBreak;
            // Whichever branch is taken, a line feed before the token in the source leads to a
            // break. JavaScript can end a statement at a line feed, so joining lines could change
            // what the code does.
            if (forceBreak)
                lineBreak = true;
            else if (!breakAfter)
                lineBreak = token.newlinesBefore > 0;
            else if (afterClose && isGlue(i))
                lineBreak = token.newlinesBefore > 0;
            else if (token.kind == Kind::lineComment && token.newlinesBefore == 0)
                lineBreak = false;
            else
                lineBreak = true;
            // The frame is popped before the indentation is written, so a closer lines up with the
            // line that opened it. The "}" of a broken block is forced onto its own line; ")" and
            // "]" go by the choice made above.
            if (isCloser(i) && !frames.empty()) {
                closed = frames.back();
                frames.pop_back();
                if (closed->broken) {
                    --depth;
                    if (isPunct(i, '}'))
                        lineBreak = true;
                }
            }
            if (lineBreak) {
                out += token.newlinesBefore >= 2 ? QLatin1StringView("\n\n") : QLatin1StringView("\n");
                addIndent(out, depth, limit, m_baseIndent);
            } else if (spaceBefore(i)) {
                out += QLatin1Char(' ');
            }
        }
        out += text(i);

        bool nextBreakAfter = false;
        bool nextAfterClose = false;
        forceBreak = token.kind == Kind::lineComment;
        if (isPunct(i, '{')) {
            // When "{" is the last token, isPunct() answers false and there is no partner, so a
            // cut-off block counts as broken.
            const bool broken = !isPunct(i + 1, '}') && !fitsInline(i);
            frames.push_back(Frame{'{', broken, js && opensObject(i)});
            if (broken) {
                ++depth;
                nextBreakAfter = true;
            }
        } else if (isPunct(i, '(') || isPunct(i, '[')) {
            // Round and square brackets follow the source: a line feed right after the opener puts
            // the content one level deeper.
            const bool broken = i + 1 < count && m_tokens[size_t(i + 1)].newlinesBefore > 0;
            frames.push_back(Frame{m_src.at(token.start).unicode(), broken, false});
            if (broken)
                ++depth;
        } else if (isPunct(i, ';')) {
            // In "for (a; b; c)" the innermost frame is the "(", so these semicolons ask for no
            // break.
            nextBreakAfter = frames.empty() || (frames.back().open == '{' && frames.back().broken);
        } else if (isPunct(i, ',')) {
            // Commas in argument lists and arrays ask for no break and keep the line feeds of the
            // source.
            nextBreakAfter = !frames.empty() && frames.back().broken && frames.back().objectLiteral;
        } else if (isPunct(i, '}')) {
            // `closed` is the frame popped above for this same token, and frames.back() is by now
            // the bracket around the block.
            nextBreakAfter = (closed && closed->broken) || frames.empty() ||
                             (frames.back().open == '{' && frames.back().broken);
            nextAfterClose = nextBreakAfter && js;
        }
        breakAfter = nextBreakAfter;
        afterClose = nextAfterClose;
    }
    return out;
}

} // namespace script_tokens

// The base indentation goes in front of the first token and after the breaks written between
// tokens. Line feeds inside comments and templates belong to their token, so those inner lines
// keep the indentation they had.
std::optional<QString> formatCode(const QString& text, Dialect dialect, bool partial, const QString& baseIndent) {
    using namespace script_tokens;
    try {
        std::vector<Token> tokens = Lexer(text, dialect, partial).lex();
        // Happens for empty text or white space alone; a text of comments does have tokens and is
        // laid out.
        if (tokens.empty())
            return std::nullopt;
        Layout layout(text, std::move(tokens), dialect, baseIndent);
        if (!layout.matchBrackets(partial))
            return std::nullopt;
        return layout.render();
    } catch (const LexFailure&) {
        return std::nullopt;
    }
}

} // namespace parvolan::code_format
