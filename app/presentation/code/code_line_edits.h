#pragma once

#include "app/services/files/code_language.h"

#include <QList>
#include <QString>

namespace parvolan {

// Changes to whole lines of the editor's text: indenting, outdenting and toggling comments over
// the lines a selection touches (the cursor's line when nothing is selected). Each is worked out
// on the plain text as a list of small edits, so the view applies them as one undoable change
// and its folds and colours outside the touched characters stay as they were.
class CodeLineEdits {
public:
    // `removed` characters at `position` of the original text give way to `inserted`.
    struct Edit {
        int position = 0;
        int removed = 0;
        QString inserted;
        friend bool operator==(const Edit&, const Edit&) = default;
    };
    // The edits in ascending order, none overlapping, and the selection after them, on the
    // same lines as before.
    struct Change {
        QList<Edit> edits;
        int selectionStart = 0;
        int selectionEnd = 0;
    };

    // Puts `unit` (a tab, or spaces of the file's indent size) before every non-empty line.
    static Change indent(const QString& text, int start, int end, const QString& unit);
    // Takes one indent off every line: a leading tab, or up to `indentSize` leading spaces.
    static Change outdent(const QString& text, int start, int end, int indentSize);
    // Comments the lines, or uncomments them when every non-blank one is commented already.
    // With a line marker, line by line: at the lines' common indentation (a tab counting
    // `indentSize` columns), so the markers line up. Without one, the block markers around
    // the lines' text. Blank lines are left alone, and so is a language with no markers.
    static Change toggleComment(const QString& text, int start, int end,
                                const CodeLanguage::CommentMarkers& markers, int indentSize);

    // `text` with the edits of a change made, for callers that work on plain text.
    static QString applied(const QString& text, const QList<Edit>& edits);
};

} // namespace parvolan
