#include "app/services/viewers/code_file_text.h"

#include "app/core/async/worker.h"
#include "app/services/files/code_language.h"
#include "app/services/viewers/code_format.h"
#include "app/services/viewers/code_preview_data.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace parvolan {

QStringView CodeFileText::line(int index) const {
    const qsizetype start = m_starts[size_t(index)];
    qsizetype next = text.size();
    if (size_t(index) + 1 < m_starts.size())
        next = m_starts[size_t(index) + 1] - 1;
    else if (text.endsWith(QLatin1Char('\n')))
        next = text.size() - 1;
    return QStringView(text).mid(start, std::max<qsizetype>(0, next - start));
}

CodeFileText CodeFileText::build(QString text, const QString& language, bool truncated) {
    CodeFileText out;
    out.language = language;
    out.truncated = truncated;
    out.text = CodePreviewData::readable(std::move(text), language, truncated, &out.formatted);
    // A minified file often ends mid-construct (a bundle cut short, a missing final brace): read
    // only, it is still better shown laid out, taking what is open at the end as cut.
    if (!out.formatted && !truncated && CodeFormat::looksMinified(out.text)) {
        if (std::optional<QString> pretty = CodeFormat::pretty(out.text, language, true)) {
            out.text = std::move(*pretty);
            out.formatted = true;
        }
    }
    out.text.replace(QLatin1Char('\t'), QLatin1StringView("  "));
    if (out.text.isEmpty())
        return out;
    // The last line of a cut text was probably cut too: it is not shown.
    if (truncated && !out.text.endsWith(QLatin1Char('\n'))) {
        const qsizetype lastFeed = out.text.lastIndexOf(QLatin1Char('\n'));
        if (lastFeed >= 0)
            out.text.truncate(lastFeed + 1);
    }
    out.m_starts.push_back(0);
    const QChar* data = out.text.constData();
    const qsizetype size = out.text.size();
    for (qsizetype i = 0; i + 1 < size; ++i) {
        if (data[i] == QLatin1Char('\n'))
            out.m_starts.push_back(i + 1);
    }
    return out;
}

CodeFileText CodeFileText::loadNow(const QString& path) {
    const CodePreviewData::FileHead head = CodePreviewData::readHead(path, kMaxReadBytes);
    const QString language = CodeLanguage::of(path).value_or(QStringLiteral("plaintext"));
    return build(CodePreviewData::decode(head.bytes), language, head.length > head.bytes.size());
}

Task<CodeFileText> CodeFileText::load(QString path) {
    auto work = [path] { return loadNow(path); };
    co_return co_await inWorker(std::move(work));
}

} // namespace parvolan
