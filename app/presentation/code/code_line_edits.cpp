#include "app/presentation/code/code_line_edits.h"

#include <QStringView>

#include <algorithm>
#include <iterator>
#include <limits>

namespace parvolan {

namespace {

using Edit = CodeLineEdits::Edit;
using Change = CodeLineEdits::Change;

struct Line {
    int start = 0;
    int end = 0;       // before its line feed
    int textStart = 0; // after its leading spaces and tabs

    bool empty() const { return start == end; }
    bool blank() const { return textStart == end; }
};

bool isIndent(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// The lines from the one holding `start` to the one holding `end`. A selection that ends at a
// line's very start does not reach into that line: selecting two lines with the keyboard or a
// triple click puts the end there.
QList<Line> linesOf(const QString& text, int start, int end) {
    const int size = int(text.size());
    start = std::clamp(start, 0, size);
    end = std::clamp(end, 0, size);
    if (start > end)
        std::swap(start, end);
    if (end > start && text.at(end - 1) == QLatin1Char('\n'))
        --end;
    QList<Line> lines;
    int lineStart = start == 0 ? 0 : int(text.lastIndexOf(QLatin1Char('\n'), start - 1)) + 1;
    while (true) {
        Line line;
        line.start = lineStart;
        const int feed = int(text.indexOf(QLatin1Char('\n'), lineStart));
        line.end = feed < 0 ? size : feed;
        line.textStart = line.start;
        while (line.textStart < line.end && isIndent(text.at(line.textStart)))
            ++line.textStart;
        lines.append(line);
        if (feed < 0 || feed >= end)
            break;
        lineStart = feed + 1;
    }
    return lines;
}

// Where `position` of the original text is after the edits. An insertion exactly there moves it
// along only when `after`: a selection's start stays before a marker put at its line's start
// and its end moves past a marker put at its line's end, so the markers are inside.
int mapped(const QList<Edit>& edits, int position, bool after) {
    int shift = 0;
    for (const Edit& edit : edits) {
        if (edit.position > position || (edit.position == position && edit.removed == 0 && !after))
            break;
        if (edit.position + edit.removed > position)
            return edit.position + shift; // inside what was removed: where it was
        shift += int(edit.inserted.size()) - edit.removed;
    }
    return position + shift;
}

Change changeOf(QList<Edit> edits, int start, int end) {
    if (start > end)
        std::swap(start, end);
    const bool collapsed = start == end;
    Change change;
    change.selectionStart = mapped(edits, start, collapsed);
    change.selectionEnd = mapped(edits, end, true);
    change.edits = std::move(edits);
    return change;
}

// The column where a line's text starts, a tab going on to the next multiple of `tabWidth`.
int columnOf(const QString& text, const Line& line, int tabWidth) {
    int column = 0;
    for (int i = line.start; i < line.textStart; ++i)
        column = text.at(i) == QLatin1Char('\t') ? (column / tabWidth + 1) * tabWidth : column + 1;
    return column;
}

// The position in a line's indentation where `column` is reached, never past a tab that would
// go beyond it (the marker then goes before that tab).
int positionAtColumn(const QString& text, const Line& line, int column, int tabWidth) {
    int at = 0;
    int position = line.start;
    while (position < line.textStart && at < column) {
        const int next = text.at(position) == QLatin1Char('\t') ? (at / tabWidth + 1) * tabWidth : at + 1;
        if (next > column)
            break;
        at = next;
        ++position;
    }
    return position;
}

QList<Line> nonBlank(const QList<Line>& lines) {
    QList<Line> out;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(out),
                 [](const Line& line) { return !line.blank(); });
    return out;
}

bool hasAt(const QString& text, int position, const QString& marker) {
    return QStringView(text).mid(position).startsWith(marker);
}

QList<Edit> lineComments(const QString& text, const QList<Line>& lines, const QString& marker, int tabWidth) {
    QList<Edit> edits;
    const bool commented = std::all_of(lines.begin(), lines.end(),
                                       [&](const Line& line) { return hasAt(text, line.textStart, marker); });
    if (commented) {
        for (const Line& line : lines) {
            const int after = line.textStart + int(marker.size());
            const int space = after < line.end && text.at(after) == QLatin1Char(' ') ? 1 : 0;
            edits.append({line.textStart, int(marker.size()) + space, {}});
        }
        return edits;
    }
    int column = std::numeric_limits<int>::max();
    for (const Line& line : lines)
        column = std::min(column, columnOf(text, line, tabWidth));
    for (const Line& line : lines)
        edits.append({positionAtColumn(text, line, column, tabWidth), 0, marker + QLatin1Char(' ')});
    return edits;
}

QList<Edit> blockComment(const QString& text, const QList<Line>& lines, const QString& open,
                         const QString& close) {
    const int start = lines.first().textStart;
    int end = lines.last().end;
    while (end > start && text.at(end - 1).isSpace())
        --end;
    const QStringView region = QStringView(text).mid(start, end - start);
    const int openSize = int(open.size());
    const int closeSize = int(close.size());
    // Only one comment over the whole region comes off: "/* a */ b /* c */" is two comments
    // with code between them, and is commented as a whole instead.
    const bool commented = region.size() >= openSize + closeSize && region.startsWith(open) &&
                           region.endsWith(close) &&
                           region.indexOf(close, openSize) == region.size() - closeSize;
    if (!commented)
        return {{start, 0, open + QLatin1Char(' ')}, {end, 0, QLatin1Char(' ') + close}};
    QStringView inner = region.mid(openSize, region.size() - openSize - closeSize);
    const int lead = inner.startsWith(QLatin1Char(' ')) ? 1 : 0;
    inner = inner.mid(lead);
    const int trail = inner.endsWith(QLatin1Char(' ')) ? 1 : 0;
    return {{start, openSize + lead, {}}, {end - closeSize - trail, closeSize + trail, {}}};
}

} // namespace

CodeLineEdits::Change CodeLineEdits::indent(const QString& text, int start, int end, const QString& unit) {
    QList<Edit> edits;
    for (const Line& line : linesOf(text, start, end)) {
        if (!line.empty())
            edits.append({line.start, 0, unit});
    }
    return changeOf(std::move(edits), start, end);
}

CodeLineEdits::Change CodeLineEdits::outdent(const QString& text, int start, int end, int indentSize) {
    QList<Edit> edits;
    for (const Line& line : linesOf(text, start, end)) {
        int removed = 0;
        if (line.start < line.end && text.at(line.start) == QLatin1Char('\t'))
            removed = 1;
        else
            while (removed < indentSize && line.start + removed < line.end &&
                   text.at(line.start + removed) == QLatin1Char(' '))
                ++removed;
        if (removed > 0)
            edits.append({line.start, removed, {}});
    }
    return changeOf(std::move(edits), start, end);
}

CodeLineEdits::Change CodeLineEdits::toggleComment(const QString& text, int start, int end,
                                                   const CodeLanguage::CommentMarkers& markers,
                                                   int indentSize) {
    const QList<Line> lines = nonBlank(linesOf(text, start, end));
    QList<Edit> edits;
    if (lines.isEmpty()) {
        // Nothing to comment.
    } else if (markers.line && !markers.line->isEmpty()) {
        edits = lineComments(text, lines, *markers.line, std::max(1, indentSize));
    } else if (markers.blockOpen && markers.blockClose && !markers.blockOpen->isEmpty() &&
               !markers.blockClose->isEmpty()) {
        edits = blockComment(text, lines, *markers.blockOpen, *markers.blockClose);
    }
    return changeOf(std::move(edits), start, end);
}

QString CodeLineEdits::applied(const QString& text, const QList<Edit>& edits) {
    QString out = text;
    for (auto edit = edits.crbegin(); edit != edits.crend(); ++edit)
        out.replace(edit->position, edit->removed, edit->inserted);
    return out;
}

} // namespace parvolan
