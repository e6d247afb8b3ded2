#pragma once

#include "app/presentation/kit/velk_code_theme.h"

#include <QHash>
#include <QString>
#include <QTextCharFormat>

#include <optional>

namespace parvolan {

// A highlighter class's look in a colour set: its own entry, else the entry of its first part
// ("title.function" → "title", "meta string" → "meta"), else none.
std::optional<CodeStyle> codeStyleFor(const QHash<QString, CodeStyle>& palette, const QString& scope);
QTextCharFormat codeFormatFor(const CodeStyle& style);

} // namespace parvolan
