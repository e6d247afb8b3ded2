#pragma once

#include "app/presentation/code/code_sheet_layout.h"
#include "app/presentation/kit/velk_code_theme.h"
#include "app/presentation/theme/velk_colors.h"
#include "app/services/viewers/code_preview_data.h"

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace parvolan {

// What the code page shows: the file's preview data, read in a worker once the page is active,
// laid out as the rows that fit the space the page gives, each as styled text in the theme's
// code colours.
class CodeSheetModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged)
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    // The dark colour set, else the light one.
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY layoutChanged)
    Q_PROPERTY(double availableWidth READ availableWidth WRITE setAvailableWidth NOTIFY layoutChanged)
    Q_PROPERTY(double availableHeight READ availableHeight WRITE setAvailableHeight NOTIFY layoutChanged)
    Q_PROPERTY(double cellWidth READ cellWidth WRITE setCellWidth NOTIFY layoutChanged)
    // "loading", "ready" or "failed".
    Q_PROPERTY(QString status READ status NOTIFY dataChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY dataChanged)
    Q_PROPERTY(QString languageLabel READ languageLabel NOTIFY pathChanged)
    Q_PROPERTY(QString iconSource READ iconSource NOTIFY layoutChanged)
    Q_PROPERTY(QString lineCountText READ lineCountText NOTIFY dataChanged)
    Q_PROPERTY(bool formatted READ formatted NOTIFY dataChanged)
    Q_PROPERTY(QVariantList rows READ rows NOTIFY layoutChanged)
    Q_PROPERTY(double fit READ fit NOTIFY layoutChanged)
    Q_PROPERTY(double sheetWidth READ sheetWidth NOTIFY layoutChanged)
    Q_PROPERTY(double gutterWidth READ gutterWidth NOTIFY layoutChanged)
    Q_PROPERTY(bool more READ more NOTIFY layoutChanged)
    Q_PROPERTY(QString moreText READ moreText NOTIFY layoutChanged)
public:
    explicit CodeSheetModel(QObject* parent = nullptr);
    ~CodeSheetModel() override;

    const QString& path() const { return m_path; }
    void setPath(const QString& path);
    bool active() const { return m_active; }
    void setActive(bool active);
    bool dark() const { return m_colors.isDark; }
    void setDark(bool dark);
    double availableWidth() const { return m_width; }
    void setAvailableWidth(double width);
    double availableHeight() const { return m_height; }
    void setAvailableHeight(double height);
    double cellWidth() const { return m_cellWidth; }
    void setCellWidth(double width);

    QString status() const;
    const QString& errorText() const { return m_error; }
    QString languageLabel() const;
    QString iconSource() const;
    QString lineCountText() const;
    bool formatted() const { return m_data && m_data->formatted; }
    const QVariantList& rows() const { return m_rows; }
    double fit() const { return m_sheet.fit; }
    double sheetWidth() const { return m_sheet.sheetWidth; }
    double gutterWidth() const { return m_sheet.gutterWidth; }
    bool more() const { return m_data && m_sheet.more; }
    QString moreText() const { return CodeSheetLayout::moreLinesText(m_sheet.remaining, m_data && m_data->truncated); }

    // A row's slice as styled text: runs in their colours, everything else plain, spaces kept.
    static QString styledRow(const CodeRow& row, const QStringList& styles, const QHash<QString, CodeStyle>& palette);

signals:
    void pathChanged();
    void activeChanged();
    void dataChanged();
    void layoutChanged();
    // Once, after the page switched to its error view.
    void unreadable();

private:
    struct Load;
    void read();
    void relayout();

    QString m_path;
    bool m_active = false;
    VelkColors m_colors = VelkColors::light();
    double m_width = 0;
    double m_height = 0;
    double m_cellWidth = 7.8;
    bool m_reading = false;
    std::optional<CodePreviewData> m_data;
    int m_longest = 0;
    QString m_error;
    CodeSheetLayout m_sheet;
    QVariantList m_rows;
    std::shared_ptr<Load> m_load;
};

} // namespace parvolan
