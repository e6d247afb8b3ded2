#pragma once

#include "app/core/async/task.h"

#include <QString>

#include <optional>

namespace parvolan {

// Re-indents source text so that a person can read it. It never rewrites a token: between two
// tokens it only chooses a space, nothing or a new line at the right indentation. When it cannot
// be sure of the result (unbalanced brackets, a broken string, mixed line endings, markup inside
// a script) it gives none rather than a wrong text. Pure and linear: large input belongs in a
// worker, like any other parsing.
class CodeFormat {
public:
    // `language`: a language id (json, html, xml, css, scss, less, javascript, typescript).
    // `partial`: the text may be cut off at its end, so open strings, comments and brackets there
    // are not errors. None when the language has no formatter or the text cannot be formatted.
    static std::optional<QString> format(const QString& text, const QString& language, bool partial = false);
    // The formatted text when it differs from `text`, else none.
    static std::optional<QString> pretty(const QString& text, const QString& language, bool partial = false);
    // format in a worker of the shared compute pool, for a whole document: the event loop
    // never waits for a large text.
    static Task<std::optional<QString>> formatInWorker(QString text, QString language, bool partial = false);
    // A text with a line over 1000 characters or an average line over 200.
    static bool looksMinified(const QString& text);
};

} // namespace parvolan
