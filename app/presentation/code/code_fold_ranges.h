#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace parvolan {

// A block of text the editor can fold: `first` stays in view and shows the block folded, lines
// `first + 1` to `last` (0-based, inclusive) are the ones a fold hides.
struct CodeFoldRange {
    int first = 0;
    int last = 0;
    friend bool operator==(const CodeFoldRange&, const CodeFoldRange&) = default;
};

// Where a text's foldable blocks are, from what its language tells: brackets for languages
// that write blocks in brackets, indentation for the rest. Brackets inside quotes and comments
// do not count; unbalanced brackets fold nothing they cannot pair.
class CodeFoldRanges {
public:
    enum class Kind { brackets, indentation };

    static Kind kindFor(const QString& language);
    // Sorted by `first`, one range per first line (the widest block that opens there).
    static std::vector<CodeFoldRange> of(const QStringList& lines, const QString& language);

    // A pair of brackets spanning at least three lines folds the lines between them; the
    // closing line stays in view.
    static std::vector<CodeFoldRange> ofBrackets(const QStringList& lines, const QString& language);
    // A line followed by deeper-indented lines folds them (blank lines inside, not after).
    static std::vector<CodeFoldRange> ofIndentation(const QStringList& lines);
};

} // namespace parvolan
