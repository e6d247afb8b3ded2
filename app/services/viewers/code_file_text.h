#pragma once

#include "app/core/async/task.h"

#include <QString>
#include <QStringView>

#include <vector>

namespace parvolan {

// A source file's whole text as the code page scrolls through it: decoded, made readable when it
// is minified, tabs shown as two spaces, and indexed by line so that a view reads only the lines
// it shows. Made in one worker call. Fails with CodePreviewError as the preview does.
struct CodeFileText {
    // Past this a file is shown up to here and marked cut: the text is held in memory.
    static constexpr qint64 kMaxReadBytes = 16 * 1024 * 1024;

    QString language;
    QString text;
    bool formatted = false;
    bool truncated = false;

    int lineCount() const { return int(m_starts.size()); }
    // Line `index` (from 0) without its line feed.
    QStringView line(int index) const;

    static Task<CodeFileText> load(QString path);
    static CodeFileText loadNow(const QString& path);
    // The text of a file already in memory. `truncated`: the text is the cut start of a longer one.
    static CodeFileText build(QString text, const QString& language, bool truncated);

private:
    std::vector<qsizetype> m_starts;
};

} // namespace parvolan
