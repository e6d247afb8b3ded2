#pragma once

#include "app/presentation/kit/velk_code_theme.h"
#include "app/presentation/theme/velk_colors.h"
#include "app/services/highlight/lazy_highlighter.h"
#include "app/services/viewers/code_file_text.h"

#include <QAbstractListModel>
#include <QHash>
#include <QStringList>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>
#include <vector>

namespace parvolan {

// The display rows of a source file's whole text, for a list that builds only the rows on screen:
// each line cut into rows of the sheet's columns, numbered on its first row. Lines are coloured
// when a row of theirs is asked for; a row far ahead of what was coloured so far shows plain and
// is recoloured once the colouring, done in small steps between events, gets there.
class CodeLinesModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged)
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    // The dark colour set, else the light one.
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)
    // "idle", "loading", "ready" or "failed" (the page's preview tells why).
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(int columns READ columns NOTIFY statusChanged)
    // Decimal digits of the largest line number, at least 2.
    Q_PROPERTY(int digits READ digits NOTIFY statusChanged)
    Q_PROPERTY(QString lineCountText READ lineCountText NOTIFY statusChanged)
public:
    enum Role { LabelRole = Qt::UserRole + 1, TextRole };
    // Lines coloured per step between events while a row waits for its colours.
    static constexpr int kStepLines = 400;

    struct Row {
        int line = 0;
        int start = 0;
        int end = 0;
    };

    explicit CodeLinesModel(QObject* parent = nullptr);
    ~CodeLinesModel() override;

    const QString& path() const { return m_path; }
    void setPath(const QString& path);
    bool active() const { return m_active; }
    void setActive(bool active);
    bool dark() const { return m_colors.isDark; }
    void setDark(bool dark);
    QString status() const;
    int columns() const { return m_columns; }
    int digits() const;
    QString lineCountText() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The text's lines cut into rows: worked out off the window's thread for a whole file.
    struct Cut {
        int columns = 0;
        std::vector<Row> rows;
        std::vector<int> firstRow; // the first row of every line
    };
    static Cut cutOf(const CodeFileText& text);
    // Shows `text` as if read from a file (tests and benchmarks).
    void show(CodeFileText text);
    void show(CodeFileText text, Cut cut);
    // Cuts every line of `text` into rows of at most `columns` display cells (a row takes at least
    // one code unit), and gives the widest line in cells.
    static std::vector<Row> rowsOf(const CodeFileText& text, int columns);
    static int longestOf(const CodeFileText& text);

signals:
    void pathChanged();
    void activeChanged();
    void darkChanged();
    void statusChanged();

private:
    struct Load;
    void read();
    void colourAhead();
    QString styledRow(const Row& row) const;

    QString m_path;
    bool m_active = false;
    bool m_failed = false;
    VelkColors m_colors = VelkColors::light();
    QHash<QString, CodeStyle> m_palette;
    std::optional<CodeFileText> m_text;
    std::vector<Row> m_rows;
    // The first row of every line.
    std::vector<int> m_firstRow;
    int m_columns = 36;
    std::unique_ptr<LazyHighlighter> m_highlighter;
    // The furthest line a shown row waits on, -1 when none does.
    mutable int m_wanted = -1;
    mutable QTimer m_step;
    mutable QStringList m_scopeNames;
    std::shared_ptr<Load> m_load;
};

} // namespace parvolan
