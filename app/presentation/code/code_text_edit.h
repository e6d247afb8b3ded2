#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickTextDocument>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace parvolan {

// Changes to the editor view's text that the user undoes in one step: a replaced match, a
// formatted or restored text. A view's own remove and insert would be two steps.
class CodeTextEdit : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickTextDocument* document READ document WRITE setDocument NOTIFY documentChanged)
public:
    explicit CodeTextEdit(QObject* parent = nullptr);

    QQuickTextDocument* document() const { return m_document; }
    void setDocument(QQuickTextDocument* document);

    // Replaces the characters from `start` to `end` (clamped to the text) with `text`.
    Q_INVOKABLE void replace(int start, int end, const QString& text);
    Q_INVOKABLE void replaceAll(const QString& text);

signals:
    void documentChanged();

private:
    QPointer<QQuickTextDocument> m_document;
};

} // namespace parvolan
