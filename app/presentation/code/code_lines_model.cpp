/*
 * Loads a source file once it has a path and is active, cuts its lines into display rows on a
 * worker, and gives a list view those rows as styled text. setPath() and setActive() both end in
 * read(), whose coroutine comes back through show() or sets the failed state. When data() asks for
 * a line that has no spans yet, the row goes out plain, its line is noted in m_wanted and the
 * timer starts; colourAhead() then advances the highlighter and announces the rows it reached. The
 * text, rows and highlighter belong together and are replaced inside a model reset.
 */
#include "app/presentation/code/code_lines_model.h"

#include "app/core/async/detached.h"
#include "app/core/async/worker.h"
#include "app/presentation/code/code_sheet_layout.h"
#include "app/presentation/code/code_sheet_model.h"
#include "app/services/viewers/code_preview_data.h"

#include <QPointer>

namespace parvolan {

// Shared with the reading coroutine: a page closed meanwhile takes no result.
struct CodeLinesModel::Load {
    QPointer<CodeLinesModel> owner;
};

// m_colors is declared before m_palette, so the default light set exists by the time the palette
// is built from it.
CodeLinesModel::CodeLinesModel(QObject* parent) : QAbstractListModel(parent), m_palette(VelkCodeTheme::palette(m_colors)) {
    m_step.setSingleShot(true);
    // A zero interval fires once pending events are handled, which leaves room for input and
    // painting between steps.
    m_step.setInterval(0);
    connect(&m_step, &QTimer::timeout, this, &CodeLinesModel::colourAhead);
}

CodeLinesModel::~CodeLinesModel() {
    if (m_load)
        m_load->owner = nullptr;
}

void CodeLinesModel::setPath(const QString& path) {
    if (m_path == path)
        return;
    m_path = path;
    if (m_load)
        m_load->owner = nullptr;
    // The coroutine holds its own share of the Load, so clearing the owner is what discards its
    // result; dropping this pointer lets read() start for the new path.
    m_load.reset();
    beginResetModel();
    m_step.stop();
    // Goes before the text, which its line callback reads through a raw pointer.
    m_highlighter.reset();
    m_text.reset();
    m_rows.clear();
    m_firstRow.clear();
    m_failed = false;
    endResetModel();
    emit pathChanged();
    emit statusChanged();
    read();
}

void CodeLinesModel::setActive(bool active) {
    if (m_active == active)
        return;
    m_active = active;
    emit activeChanged();
    read();
}

void CodeLinesModel::setDark(bool dark) {
    if (m_colors.isDark == dark)
        return;
    m_colors = dark ? VelkColors::dark() : VelkColors::light();
    m_palette = VelkCodeTheme::palette(m_colors);
    emit darkChanged();
    // An empty model has no valid first index to announce. Row cuts and spans do not depend on the
    // colours, so asking for the text again is enough.
    if (!m_rows.empty())
        emit dataChanged(index(0), index(int(m_rows.size()) - 1), {TextRole});
}

// m_load stays set after a read has ended, so the outcome has to be tested before it.
QString CodeLinesModel::status() const {
    if (m_failed)
        return QStringLiteral("failed");
    if (m_text)
        return QStringLiteral("ready");
    return m_load ? QStringLiteral("loading") : QStringLiteral("idle");
}

int CodeLinesModel::digits() const {
    const int count = m_text ? m_text->lineCount() : 0;
    return std::max(2, int(QString::number(count).size()));
}

QString CodeLinesModel::lineCountText() const {
    if (!m_text)
        return QStringLiteral("…");
    return CodeSheetLayout::lineCountText(m_text->lineCount(), m_text->truncated);
}

int CodeLinesModel::longestOf(const CodeFileText& text) {
    int longest = 0;
    for (int i = 0; i < text.lineCount(); ++i)
        longest = std::max(longest, CodeSheetLayout::columnsOf(text.line(i)));
    return longest;
}

// Fills each row greedily with code units. At 36 columns, a line of 80 one-cell characters becomes
// [0,36), [36,72) and [72,80).
std::vector<CodeLinesModel::Row> CodeLinesModel::rowsOf(const CodeFileText& text, int columns) {
    std::vector<Row> rows;
    rows.reserve(size_t(text.lineCount()));
    for (int i = 0; i < text.lineCount(); ++i) {
        const QStringView line = text.line(i);
        // The loop below would give an empty line no row, and then it would have neither a number
        // nor a valid entry in firstRow.
        if (line.isEmpty()) {
            rows.push_back({i, 0, 0});
            continue;
        }
        int start = 0;
        while (start < line.size()) {
            int end = start;
            int used = 0;
            while (end < line.size()) {
                const int width = CodeSheetLayout::unitWidth(line.at(end).unicode());
                // The first unit is taken whatever its width, so start moves on with each pass and
                // the loop ends.
                if (end > start && used + width > columns)
                    break;
                used += width;
                ++end;
            }
            rows.push_back({i, start, end});
            start = end;
        }
    }
    return rows;
}

CodeLinesModel::Cut CodeLinesModel::cutOf(const CodeFileText& text) {
    Cut cut;
    cut.columns = std::clamp(longestOf(text), CodeSheetLayout::kMinColumns, CodeSheetLayout::kMaxColumns);
    cut.rows = rowsOf(text, cut.columns);
    cut.firstRow.assign(size_t(text.lineCount()), 0);
    for (size_t r = cut.rows.size(); r-- > 0;)
        cut.firstRow[size_t(cut.rows[r].line)] = int(r);
    return cut;
}

void CodeLinesModel::show(CodeFileText text) {
    // A statement of its own, because within one call the text could be moved from before it is
    // cut.
    Cut cut = cutOf(text);
    show(std::move(text), std::move(cut));
}

void CodeLinesModel::show(CodeFileText text, Cut cut) {
    beginResetModel();
    m_step.stop();
    m_wanted = -1;
    m_columns = cut.columns;
    m_rows = std::move(cut.rows);
    m_firstRow = std::move(cut.firstRow);
    m_text = std::move(text);
    // Taken after the move into the member, since the highlighter keeps this pointer: the text
    // must stay in place as long as the highlighter lives.
    const CodeFileText* held = &*m_text;
    m_highlighter = std::make_unique<LazyHighlighter>(
        GrammarSet::builtIn(), m_text->language == QLatin1String("plaintext") ? QString() : m_text->language,
        m_text->lineCount(), [held](int line) { return held->line(line); });
    m_failed = false;
    endResetModel();
    emit statusChanged();
}

void CodeLinesModel::read() {
    // One read per path: a finished or failed one is not repeated when the page becomes active
    // again, until setPath() clears the state.
    if (m_load || m_text || m_failed || !m_active || m_path.isEmpty())
        return;
    m_load = std::make_shared<Load>(Load{this});
    emit statusChanged();
    // Captures nothing and takes its data as parameters: those are copied into the coroutine's
    // frame, while captures would go with the lambda object when read() returns.
    auto run = [](std::shared_ptr<Load> load, QString path) -> Task<void> {
        std::optional<CodeFileText> text;
        try {
            text = co_await CodeFileText::load(path);
        } catch (const CodePreviewError&) {
        }
        // Every character of a whole file is measured to cut its rows: not on the window's thread.
        std::optional<Cut> cut;
        if (text) {
            auto cutting = [&text] { return cutOf(*text); };
            cut = co_await inWorker(std::move(cutting));
        }
        // Looked up after the last suspension, as the model may have been destroyed or given
        // another path during either wait.
        CodeLinesModel* owner = load->owner;
        if (!owner)
            co_return;
        if (text) {
            owner->show(std::move(*text), std::move(*cut));
        } else {
            owner->m_failed = true;
            emit owner->statusChanged();
        }
    };
    startDetached(run(m_load, m_path), QStringLiteral("CodeLines"));
}

int CodeLinesModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

QHash<int, QByteArray> CodeLinesModel::roleNames() const {
    return {{LabelRole, "label"}, {TextRole, "text"}};
}

QVariant CodeLinesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return {};
    const Row& row = m_rows[size_t(index.row())];
    if (role == LabelRole)
        return row.start == 0 ? QString::number(row.line + 1) : QString();
    if (role == TextRole)
        return styledRow(row);
    return {};
}

QString CodeLinesModel::styledRow(const Row& row) const {
    const QStringView line = m_text->line(row.line);
    CodeRow out;
    out.text = line.mid(row.start, row.end - row.start).toString();
    const std::optional<QList<HighlightSpan>> spans = m_highlighter->spansOf(row.line);
    if (!spans) {
        // Shown plain for now; recoloured when the colouring reaches it.
        if (row.line > m_wanted) {
            // The furthest line is enough: colourAhead() announces everything between the old
            // reach and the new, nearer waiting rows included.
            m_wanted = row.line;
            m_step.start();
        }
    } else if (!spans->isEmpty()) {
        GrammarSet& set = GrammarSet::builtIn();
        QList<qint32> runs;
        runs.reserve(spans->size() * 3);
        for (const HighlightSpan& span : *spans) {
            // Scope ids index this list, so it is filled without gaps: with 3 names held, scope 5
            // appends names 3, 4 and 5.
            while (m_scopeNames.size() <= span.scope)
                m_scopeNames.append(set.scopeName(int(m_scopeNames.size())));
            runs << span.start << span.end << span.scope;
        }
        // Spans count from the start of the line, the row's text from row.start; clip() shifts
        // them to match.
        out.runs = CodeSheetLayout::clip(runs, row.start, row.end);
    }
    return CodeSheetModel::styledRow(out, m_scopeNames, m_palette);
}

void CodeLinesModel::colourAhead() {
    if (!m_highlighter || m_wanted < 0)
        return;
    const int before = m_highlighter->reachableLines();
    const std::optional<int> reached = m_highlighter->advance(m_wanted, kStepLines);
    const int after = m_highlighter->reachableLines();
    if (after > m_wanted)
        m_wanted = -1;
    else
        m_step.start();
    if (!reached)
        return;
    // Rows of the chunks that became reachable may have been shown plain: they are coloured now.
    const int firstLine = before;
    const int lastLine = std::min(after, int(m_firstRow.size())) - 1;
    if (lastLine < firstLine)
        return;
    const int lastRow = size_t(lastLine) + 1 < m_firstRow.size() ? m_firstRow[size_t(lastLine) + 1] - 1
                                                                  : int(m_rows.size()) - 1;
    emit dataChanged(index(m_firstRow[size_t(firstLine)]), index(lastRow), {TextRole});
}

} // namespace parvolan
