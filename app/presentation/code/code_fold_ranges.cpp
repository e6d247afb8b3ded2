/*
 * Turns the lines of a text into the ranges an editor can fold. `of` picks one of two scans by
 * language: one pairs brackets outside quotes and comments, the other compares indentation. Both
 * keep a stack of blocks still open, pop it as blocks end, and hand each finished block to a map
 * from first line to last line. That map becomes the sorted result, an order
 * `CodeFolding::rangeAt` relies on for its binary search. Nothing is kept between calls, so a
 * changed text is scanned again from its first line.
 */
#include "app/presentation/code/code_fold_ranges.h"

#include "app/services/files/code_language.h"

#include <QSet>

#include <map>

namespace parvolan {

namespace {

// Languages whose blocks are written in brackets; the others fold by indentation, which also
// suits markup and plain text as people indent them.
const QSet<QString>& bracketLanguages() {
    static const QSet<QString> languages{
        QStringLiteral("c"),          QStringLiteral("cpp"),        QStringLiteral("csharp"),
        QStringLiteral("css"),        QStringLiteral("dart"),       QStringLiteral("glsl"),
        QStringLiteral("go"),         QStringLiteral("graphql"),    QStringLiteral("groovy"),
        QStringLiteral("java"),       QStringLiteral("javascript"), QStringLiteral("json"),
        QStringLiteral("kotlin"),     QStringLiteral("less"),       QStringLiteral("objectivec"),
        QStringLiteral("perl"),       QStringLiteral("php"),        QStringLiteral("powershell"),
        QStringLiteral("protobuf"),   QStringLiteral("rust"),       QStringLiteral("scala"),
        QStringLiteral("scss"),       QStringLiteral("swift"),      QStringLiteral("typescript"),
        QStringLiteral("r"),          QStringLiteral("clojure"),
    };
    return languages;
}

// Indentation width with a tab reaching the next multiple of 4; -1 for a blank line.
int indentOf(const QString& line) {
    // A tab after 2 columns goes to (2 / 4 + 1) * 4 = 4, and one already at column 4 goes on to 8.
    int width = 0;
    for (const QChar c : line) {
        if (c == QLatin1Char(' '))
            ++width;
        else if (c == QLatin1Char('\t'))
            width = (width / 4 + 1) * 4;
        else
            return width;
    }
    return -1;
}

// Where the quote at `open` closes on its line (a backslash escapes), -1 when it does not.
qsizetype closingQuote(const QString& line, qsizetype open) {
    const QChar quote = line[open];
    for (qsizetype i = open + 1; i < line.size(); ++i) {
        // Steps over the escaped character too, so \" does not end the string. A backslash at the
        // very end moves `i` past the line and the answer is -1.
        if (line[i] == QLatin1Char('\\'))
            ++i;
        else if (line[i] == quote)
            return i;
    }
    return -1;
}

// Expects one of the three closers: anything other than ) and ] is answered as if it were }.
QChar openerOf(QChar closer) {
    switch (closer.unicode()) {
    case ')':
        return QLatin1Char('(');
    case ']':
        return QLatin1Char('[');
    default:
        return QLatin1Char('{');
    }
}

std::vector<CodeFoldRange> sorted(const std::map<int, int>& widest) {
    std::vector<CodeFoldRange> out;
    out.reserve(widest.size());
    for (const auto& [first, last] : widest)
        out.push_back({first, last});
    return out;
}

void keepWidest(std::map<int, int>& widest, int first, int last) {
    if (last <= first)
        return;
    // A new key starts at 0, which is below any `last` that gets here, since `last` is greater
    // than a first line of 0 or more.
    int& kept = widest[first];
    kept = std::max(kept, last);
}

} // namespace

CodeFoldRanges::Kind CodeFoldRanges::kindFor(const QString& language) {
    // The match is exact and case-sensitive; an unknown or empty language folds by indentation.
    return bracketLanguages().contains(language) ? Kind::brackets : Kind::indentation;
}

std::vector<CodeFoldRange> CodeFoldRanges::of(const QStringList& lines, const QString& language) {
    return kindFor(language) == Kind::brackets ? ofBrackets(lines, language) : ofIndentation(lines);
}

std::vector<CodeFoldRange> CodeFoldRanges::ofBrackets(const QStringList& lines, const QString& language) {
    const CodeLanguage::CommentMarkers markers = CodeLanguage::comment(language);
    // A marker the language lacks becomes an empty string. The scan must test for that first,
    // because every text starts with an empty string.
    const QString lineComment = markers.line.value_or(QString());
    const QString blockOpen = markers.blockOpen.value_or(QString());
    const QString blockClose = markers.blockClose.value_or(QString());

    struct Open {
        QChar bracket;
        int line;
    };
    // One stack for all three kinds of bracket, kept across lines, innermost opener last.
    std::vector<Open> open;
    std::map<int, int> widest;
    // Declared outside the line loop because a block comment may run over many lines.
    bool inBlockComment = false;
    for (int number = 0; number < int(lines.size()); ++number) {
        const QString& line = lines[number];
        qsizetype i = 0;
        while (i < line.size()) {
            if (inBlockComment) {
                const qsizetype end = line.indexOf(blockClose, i);
                if (end < 0)
                    break;
                inBlockComment = false;
                i = end + blockClose.size();
                continue;
            }
            // Tested before the line marker, so a block opener that itself begins with the line
            // marker is still taken as a block comment.
            if (!blockOpen.isEmpty() && QStringView(line).sliced(i).startsWith(blockOpen)) {
                inBlockComment = true;
                i += blockOpen.size();
                continue;
            }
            if (!lineComment.isEmpty() && QStringView(line).sliced(i).startsWith(lineComment))
                break;
            const QChar c = line[i];
            if (c == QLatin1Char('"') || c == QLatin1Char('\'') || c == QLatin1Char('`')) {
                // A quote that does not close on its line is a lone mark (a Rust lifetime, an
                // apostrophe), not a string that hides the rest of the line.
                const qsizetype close = closingQuote(line, i);
                i = close < 0 ? i + 1 : close + 1;
                continue;
            }
            if (c == QLatin1Char('{') || c == QLatin1Char('(') || c == QLatin1Char('[')) {
                open.push_back({c, number});
            } else if (c == QLatin1Char('}') || c == QLatin1Char(')') || c == QLatin1Char(']')) {
                // A closer pairs with the nearest opener of its kind; openers left open inside
                // it fold nothing, and a closer with no opener is passed over.
                const QChar opener = openerOf(c);
                auto match = std::find_if(open.rbegin(), open.rend(), [&](const Open& o) { return o.bracket == opener; });
                if (match != open.rend()) {
                    keepWidest(widest, match->line, number - 1);
                    // `std::next(match).base()` points at the matched opener itself, so it goes
                    // together with everything opened after it.
                    open.erase(std::next(match).base(), open.end());
                }
            }
            ++i;
        }
    }
    return sorted(widest);
}

std::vector<CodeFoldRange> CodeFoldRanges::ofIndentation(const QStringList& lines) {
    struct Header {
        int line;
        int indent;
    };
    // Each nonblank line is pushed as a possible header. Indents grow strictly from bottom to top,
    // so the lines that end at a shallower one are all at the back.
    std::vector<Header> open;
    std::map<int, int> widest;
    // The last nonblank line seen, so blank lines that trail a block stay outside it.
    int lastText = -1;
    for (int number = 0; number < int(lines.size()); ++number) {
        const int indent = indentOf(lines[number]);
        if (indent < 0)
            continue;
        while (!open.empty() && open.back().indent >= indent) {
            keepWidest(widest, open.back().line, lastText);
            open.pop_back();
        }
        open.push_back({number, indent});
        lastText = number;
    }
    // Blocks still open at the end of the text reach its last nonblank line. That line is itself
    // on the stack and folds nothing.
    for (const Header& header : open)
        keepWidest(widest, header.line, lastText);
    return sorted(widest);
}

} // namespace parvolan
