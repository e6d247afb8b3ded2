/*
 * Measures text in monospaced cells and lays out a file's first lines in the rows that fit a box.
 * make() takes the columns from the longest line, scales the sheet to the width, works out from
 * that scale how many rows the height holds, and fills them, passing each slice's runs through
 * clip(). The functions keep no state between calls. CodeLinesModel cuts its rows with unitWidth()
 * too, so a changed width moves the row breaks in both places.
 */
#include "app/presentation/code/code_sheet_layout.h"

#include <algorithm>
#include <cmath>

namespace parvolan {

namespace {

// Characters of U+2300–U+2BFF drawn as emoji, two cells wide.
bool emojiPresentation(char16_t c) {
    static constexpr char16_t ranges[][2] = {
        {0x231A, 0x231B}, {0x23E9, 0x23EC}, {0x23F0, 0x23F0}, {0x23F3, 0x23F3}, {0x25FD, 0x25FE}, {0x2614, 0x2615},
        {0x2648, 0x2653}, {0x267F, 0x267F}, {0x2693, 0x2693}, {0x26A1, 0x26A1}, {0x26AA, 0x26AB}, {0x26BD, 0x26BE},
        {0x26C4, 0x26C5}, {0x26CE, 0x26CE}, {0x26D4, 0x26D4}, {0x26EA, 0x26EA}, {0x26F2, 0x26F5}, {0x26FA, 0x26FA},
        {0x26FD, 0x26FD}, {0x2705, 0x2705}, {0x270A, 0x270B}, {0x2728, 0x2728}, {0x274C, 0x274C}, {0x274E, 0x274E},
        {0x2753, 0x2755}, {0x2757, 0x2757}, {0x2795, 0x2797}, {0x27B0, 0x27B0}, {0x27BF, 0x27BF}, {0x2B1B, 0x2B1C},
        {0x2B50, 0x2B50}, {0x2B55, 0x2B55},
    };
    // Both ends are inclusive, so a single character is a pair of equal values.
    for (const auto& range : ranges)
        if (c >= range[0] && c <= range[1])
            return true;
    return false;
}

} // namespace

int CodeSheetLayout::unitWidth(char16_t c) {
    // Everything below the first wide range leaves here after one comparison; a tab or a combining
    // mark down here counts one cell as well.
    if (c < 0x1100)
        return 1;
    // A surrogate pair is counted on its high half, 2 + 0 cells. The zero lets the low half still
    // join a full row, so a cut at the sheet's columns does not split the pair.
    if (c >= 0xDC00 && c <= 0xDFFF)
        return 0;
    if (c >= 0xD800 && c <= 0xDBFF)
        return 2;
    if (c == 0xFE0F)
        return 1;
    if (c >= 0x2300 && c <= 0x2BFF)
        return emojiPresentation(c) ? 2 : 1;
    // The halfwidth forms between U+FF60 and U+FFE0 are left out on purpose and take one cell.
    if ((c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3)
        || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60)
        || (c >= 0xFFE0 && c <= 0xFFE6))
        return 2;
    return 1;
}

int CodeSheetLayout::columnsOf(QStringView line) {
    int columns = 0;
    for (const QChar c : line)
        columns += unitWidth(c.unicode());
    return columns;
}

int CodeSheetLayout::longestOf(const QStringList& lines) {
    int longest = 0;
    for (const QString& line : lines)
        longest = std::max(longest, columnsOf(line));
    return longest;
}

// Works on flat triples of start, end and scope; an incomplete triple at the end is ignored.
// Clipping {2, 10, 7} to [5, 8) gives {0, 3, 7}, and a run that merely touches the slice is
// dropped.
QList<qint32> CodeSheetLayout::clip(const QList<qint32>& runs, int start, int end) {
    QList<qint32> clipped;
    for (qsizetype i = 0; i + 2 < runs.size(); i += 3) {
        const int from = std::max(runs[i], start);
        const int to = std::min(runs[i + 1], end);
        if (to > from)
            clipped << from - start << to - start << runs[i + 2];
    }
    return clipped;
}

CodeSheetLayout CodeSheetLayout::make(const QStringList& lines, const QList<QList<qint32>>& runs, int lineCount,
                                      bool truncated, int longest, double width, double height, double cellWidth) {
    CodeSheetLayout sheet;
    sheet.columns = std::clamp(longest, kMinColumns, kMaxColumns);
    sheet.digits = std::max(2, int(QString::number(std::max(lineCount, 0)).size()));
    sheet.gutterWidth = sheet.digits * cellWidth;
    sheet.sheetWidth = sheet.gutterWidth + 14 + sheet.columns * cellWidth;
    const double avail = width - 28;
    // With 3 digits, 80 columns and cells 8 wide the sheet is 24 + 14 + 640 = 678, so a width of
    // 367 leaves 339 and a fit of 0.5. A box without usable width keeps 1.0, so the division below
    // never meets a zero or negative scale.
    sheet.fit = avail <= 0 ? 1.0 : std::min(1.0, avail / sheet.sheetWidth);
    // Scaled rows are lower, so more of them fit: a height of 420 holds 40 rows at a fit of 0.5
    // and 20 at 1.0. A box too low for one row gets none.
    const int limit = std::max(0, int(std::floor((height - 14) / (kRowHeight * sheet.fit))));

    int shown = 0;
    for (qsizetype index = 0; index < lines.size() && sheet.rows.size() < limit; ++index) {
        const QString& line = lines.at(index);
        const QList<qint32> lineRuns = index < runs.size() ? runs.at(index) : QList<qint32>();
        int start = 0;
        bool finished = false;
        // Runs at least once per line, so an empty line still takes a numbered row.
        while (sheet.rows.size() < limit) {
            int end = start;
            int cells = 0;
            while (end < line.size()) {
                const int w = unitWidth(line.at(end).unicode());
                // A row always takes at least one unit, however wide.
                if (end > start && cells + w > sheet.columns)
                    break;
                cells += w;
                ++end;
            }
            CodeRow row;
            if (start == 0)
                row.label = int(index) + 1;
            row.text = line.mid(start, end - start);
            row.runs = clip(lineRuns, start, end);
            sheet.rows.append(std::move(row));
            start = end;
            if (start >= line.size()) {
                finished = true;
                break;
            }
        }
        // The limit fell inside this line. Its rows so far stay on the sheet but it is not counted
        // as shown: 3 whole lines and part of a fourth, out of 10, leave 7 remaining.
        if (!finished)
            break;
        ++shown;
    }
    sheet.remaining = lineCount - shown;
    // A truncated text goes on past what was read, so there is more even when each line read is
    // shown.
    sheet.more = sheet.remaining > 0 || truncated;
    return sheet;
}

QString CodeSheetLayout::grouped(qint64 value) {
    // The sign is put back at the end; counted as a digit, it would turn -100000 into "-,100,000".
    QString digits = QString::number(value < 0 ? -value : value);
    // Going from the right keeps the positions still to come valid: 1234567 gets commas at 4, then
    // at 1.
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, QLatin1Char(','));
    return value < 0 ? QLatin1Char('-') + digits : digits;
}

QString CodeSheetLayout::moreLinesText(int remaining, bool truncated) {
    if (remaining <= 0)
        return QStringLiteral("More below");
    // For a truncated text the count is a minimum, so even 1 reads "+1+ more lines".
    const bool one = remaining == 1 && !truncated;
    return QLatin1Char('+') + grouped(remaining) + (truncated ? QStringLiteral("+") : QString()) + QStringLiteral(" more ")
        + (one ? QStringLiteral("line") : QStringLiteral("lines"));
}

QString CodeSheetLayout::lineCountText(int lineCount, bool truncated) {
    const bool one = lineCount == 1 && !truncated;
    return grouped(lineCount) + (truncated ? QStringLiteral("+") : QString()) + (one ? QStringLiteral(" line") : QStringLiteral(" lines"));
}

} // namespace parvolan
