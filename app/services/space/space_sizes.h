#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

namespace parvolan {

// Sizes of folders in bytes, keyed by path, measured 20 at a time by the system's `du` (run with
// an argument vector, never a shell, and "--" before the paths so that a name beginning with "-"
// stays a name). Paths `du` does not report are absent; when the tool cannot start, that batch
// is measured by walking. Synchronous: for workers only.
QHash<QString, qint64> spaceDuSizes(const QStringList& paths, const QString& program = QStringLiteral("/usr/bin/du"));

} // namespace parvolan
