#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace parvolan {

// One row of the code sheet: a line's slice that fits the sheet's columns, numbered on the
// line's first row only, with the line's runs clipped to it (offsets relative to the slice).
struct CodeRow {
    std::optional<int> label;
    QString text;
    QList<qint32> runs;
    friend bool operator==(const CodeRow&, const CodeRow&) = default;
};

// The first screenful of a file's highlighted lines at a fixed column width, scaled down as a
// whole when the space is too narrow. Only the rows that fit are built, whatever the file's
// size.
struct CodeSheetLayout {
    static constexpr double kRowHeight = 13 * 1.55;
    static constexpr int kMinColumns = 36;
    static constexpr int kMaxColumns = 80;

    int columns = kMinColumns;
    int digits = 2;
    double gutterWidth = 0;
    double sheetWidth = 0;
    double fit = 1.0;
    QList<CodeRow> rows;
    // Lines of the text read that are not shown whole.
    int remaining = 0;
    // Something is not shown: the fade and the pill.
    bool more = false;

    // Lays out `lines` (with `runs` per line as flat triples) in a box of `width` by `height`,
    // `cellWidth` being the width of one monospaced cell. `longest`: the widest line in cells,
    // computed once per data by the caller (see columnsOf).
    static CodeSheetLayout make(const QStringList& lines, const QList<QList<qint32>>& runs, int lineCount,
                                bool truncated, int longest, double width, double height, double cellWidth);

    // Display cells of one UTF-16 code unit: wide East Asian and emoji forms take 2, a
    // character outside the basic plane 2 (on its high surrogate), U+FE0F 1.
    static int unitWidth(char16_t unit);
    static int columnsOf(QStringView line);
    static int longestOf(const QStringList& lines);
    // The runs of a line that fall in [start, end), relative to start.
    static QList<qint32> clip(const QList<qint32>& runs, int start, int end);

    // "+1,204 more lines", "+37+ more lines", "More below".
    static QString moreLinesText(int remaining, bool truncated);
    // "12,345 lines", "1 line", "400+ lines".
    static QString lineCountText(int lineCount, bool truncated);
    // 1234567 → "1,234,567".
    static QString grouped(qint64 value);
};

} // namespace parvolan
