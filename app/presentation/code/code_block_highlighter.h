#pragma once

#include "app/presentation/kit/velk_code_theme.h"
#include "app/presentation/theme/velk_colors.h"
#include "app/services/highlight/highlighter.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QQuickTextDocument>
#include <QSyntaxHighlighter>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <vector>

namespace parvolan {

// Colours an editor's text block by block, each from the state its predecessor ended in, so an
// edit recolours its own block and only the following blocks whose starting state changed.
class CodeBlockHighlighter : public QSyntaxHighlighter {
public:
    CodeBlockHighlighter(QTextDocument* document, const QString& language, const VelkColors& colors);

protected:
    void highlightBlock(const QString& text) override;

private:
    int stateNumber(const HighlightState& state);

    LineHighlighter m_line;
    QHash<int, QTextCharFormat> m_formats;
    QHash<QString, CodeStyle> m_palette;
    std::vector<HighlightState> m_states;
    QHash<QByteArray, int> m_stateNumbers;
};

// The QML face of the block highlighter: attaches to a text area's document. An empty language
// colours nothing.
class CodeSyntax : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickTextDocument* document READ document WRITE setDocument NOTIFY changed)
    Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY changed)
    // The dark colour set, else the light one.
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY changed)
public:
    explicit CodeSyntax(QObject* parent = nullptr) : QObject(parent) {}

    QQuickTextDocument* document() const { return m_document; }
    void setDocument(QQuickTextDocument* document);
    const QString& language() const { return m_language; }
    void setLanguage(const QString& language);
    bool dark() const { return m_colors.isDark; }
    void setDark(bool dark);

signals:
    void changed();

private:
    void rebuild();

    QPointer<QQuickTextDocument> m_document;
    QString m_language;
    VelkColors m_colors = VelkColors::light();
    std::unique_ptr<CodeBlockHighlighter> m_highlighter;
};

} // namespace parvolan
