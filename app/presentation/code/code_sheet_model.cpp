/*
 * Turns a code file into rows of styled text for a QML page. Once the model is active and has a
 * path, read() loads the preview data in a detached coroutine, which stores the result on the
 * model and calls relayout(). The size and colour setters end in relayout() too, as it alone
 * rebuilds the sheet and the row list. The coroutine reaches the model through a shared Load,
 * whose owner is cleared when the model is destroyed.
 */
#include "app/presentation/code/code_sheet_model.h"

#include "app/core/async/detached.h"
#include "app/presentation/code/code_icons.h"
#include "app/presentation/code/code_styles.h"
#include "app/presentation/kit/velk_code_theme.h"
#include "app/services/files/code_language.h"

#include <QPointer>
#include <QVariantMap>

namespace parvolan {

// Shared with the reading coroutine: a page closed meanwhile takes no result.
struct CodeSheetModel::Load {
    QPointer<CodeSheetModel> owner;
};

CodeSheetModel::CodeSheetModel(QObject* parent) : QObject(parent) {}

// The Load can outlive the model, because the coroutine holds its own share, so the owner is
// cleared here before the members are destroyed.
CodeSheetModel::~CodeSheetModel() {
    if (m_load)
        m_load->owner = nullptr;
}

void CodeSheetModel::setPath(const QString& path) {
    if (m_path == path)
        return;
    m_path = path;
    emit pathChanged();
    read();
}

void CodeSheetModel::setActive(bool active) {
    if (m_active == active)
        return;
    m_active = active;
    emit activeChanged();
    read();
}

// Needs no equality check of its own: relayout() emits layoutChanged, which also notifies dark and
// iconSource, since the icon is picked by the same flag.
void CodeSheetModel::setDark(bool dark) {
    m_colors = dark ? VelkColors::dark() : VelkColors::light();
    relayout();
}

void CodeSheetModel::setAvailableWidth(double width) {
    if (qFuzzyCompare(m_width, width))
        return;
    m_width = width;
    relayout();
}

void CodeSheetModel::setAvailableHeight(double height) {
    if (qFuzzyCompare(m_height, height))
        return;
    m_height = height;
    relayout();
}

void CodeSheetModel::setCellWidth(double width) {
    if (width <= 0 || qFuzzyCompare(m_cellWidth, width))
        return;
    m_cellWidth = width;
    relayout();
}

// An error wins over data, and "loading" also covers a model that has not started to read.
QString CodeSheetModel::status() const {
    if (!m_error.isEmpty())
        return QStringLiteral("failed");
    return m_data ? QStringLiteral("ready") : QStringLiteral("loading");
}

QString CodeSheetModel::languageLabel() const {
    return CodeLanguage::label(m_path);
}

QString CodeSheetModel::iconSource() const {
    return CodeIcons::asset(m_path, !m_colors.isDark).value_or(QString());
}

QString CodeSheetModel::lineCountText() const {
    if (!m_data)
        return QStringLiteral("…");
    return CodeSheetLayout::lineCountText(m_data->lineCount, m_data->truncated);
}

void CodeSheetModel::read() {
    if (m_reading || !m_active || m_path.isEmpty())
        return;
    m_reading = true;
    if (m_load)
        m_load->owner = nullptr;
    m_load = std::make_shared<Load>(Load{this});
    // The lambda captures nothing: a coroutine keeps its parameters in its own frame, but captures
    // would live in the closure, which is gone when read() returns.
    auto run = [](std::shared_ptr<Load> load, QString path) -> Task<void> {
        std::optional<CodePreviewData> data;
        QString error;
        try {
            data = co_await CodePreviewData::load(path);
        } catch (const CodePreviewError& failure) {
            error = failure.reason() == CodePreviewError::Reason::binary
                        ? QStringLiteral("This file is not text. Use \"Open with another app\" from the menu.")
                        : QStringLiteral("This file could not be read as text.");
        }
        CodeSheetModel* owner = load->owner;
        if (!owner)
            co_return;
        owner->m_error = error;
        if (data) {
            // The longest line is measured before the move and kept, so later layouts reuse it.
            owner->m_longest = CodeSheetLayout::longestOf(data->lines);
            owner->m_data = std::move(data);
        }
        emit owner->dataChanged();
        owner->relayout();
        if (!error.isEmpty())
            emit owner->unreadable();
    };
    startDetached(run(m_load, m_path), QStringLiteral("CodePage"));
}

QString CodeSheetModel::styledRow(const CodeRow& row, const QStringList& styles, const QHash<QString, CodeStyle>& palette) {
    auto plain = [](QStringView text) {
        // Escaping comes first; the other way round, the ampersand of each space entity would
        // itself be escaped and show as text.
        return text.toString().toHtmlEscaped().replace(QLatin1Char(' '), QStringLiteral("&nbsp;"));
    };
    QString out;
    int at = 0;
    // The runs are a flat list of triples: start, end, style index. For "int x" with runs 0, 3, 2,
    // "int" takes style 2 and the tail after the loop adds the space and "x". Triples must ascend
    // without overlap, because `at` only remembers where the last one ended. An incomplete triple
    // at the end is skipped.
    for (qsizetype i = 0; i + 2 < row.runs.size(); i += 3) {
        const int start = row.runs[i];
        const int end = row.runs[i + 1];
        const int index = row.runs[i + 2];
        out += plain(QStringView(row.text).mid(at, start - at));
        const QString piece = plain(QStringView(row.text).mid(start, end - start));
        const std::optional<CodeStyle> style =
            index >= 0 && index < styles.size() ? codeStyleFor(palette, styles.at(index)) : std::nullopt;
        if (!style) {
            out += piece;
        } else {
            QString styled = piece;
            if (style->italic)
                styled = QStringLiteral("<i>") + styled + QStringLiteral("</i>");
            if (style->weight >= 600)
                styled = QStringLiteral("<b>") + styled + QStringLiteral("</b>");
            if (style->underline)
                styled = QStringLiteral("<u>") + styled + QStringLiteral("</u>");
            // Both placeholders are filled in one arg call, so a "%1" inside the code text is not
            // taken for a placeholder.
            if (style->color.isValid())
                styled = QStringLiteral("<font color=\"%1\">%2</font>").arg(style->color.name(), styled);
            out += styled;
        }
        at = end;
    }
    out += plain(QStringView(row.text).mid(at));
    return out;
}

void CodeSheetModel::relayout() {
    // Without data the sheet is emptied, yet layoutChanged still goes out, because the size and
    // colour properties use it as their notification.
    if (!m_data) {
        m_sheet = {};
        m_rows.clear();
        emit layoutChanged();
        return;
    }
    m_sheet = CodeSheetLayout::make(m_data->lines, m_data->runs, m_data->lineCount, m_data->truncated, m_longest,
                                    m_width, m_height, m_cellWidth);
    const QHash<QString, CodeStyle> palette = VelkCodeTheme::palette(m_colors);
    m_rows.clear();
    m_rows.reserve(m_sheet.rows.size());
    for (const CodeRow& row : m_sheet.rows) {
        QVariantMap entry;
        entry.insert(QStringLiteral("label"), row.label ? QString::number(*row.label) : QString());
        entry.insert(QStringLiteral("text"), styledRow(row, m_data->styles, palette));
        m_rows.append(entry);
    }
    emit layoutChanged();
}

} // namespace parvolan
