#pragma once

#include "app/core/async/task.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QSizeF>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace parvolan {

// The facts of a PDF the PDF page lays out: its page count and each page's size in points,
// read in a worker. The pages themselves are drawn by the "velkpdf" image source (pageUrl), at
// the width the view shows them, off the interface thread.
class VelkPdfDocument : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged)
    // The document may be opened now; once opened it stays open.
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    // "idle", "loading", "ready" or "failed".
    Q_PROPERTY(QString state READ state NOTIFY stateChanged)
    Q_PROPERTY(int pageCount READ pageCount NOTIFY stateChanged)
public:
    struct Facts {
        QList<QSizeF> pages;
    };

    explicit VelkPdfDocument(QObject* parent = nullptr);

    QString path() const { return m_path; }
    void setPath(const QString& path);
    bool active() const { return m_active; }
    void setActive(bool active);
    QString state() const { return m_state; }
    int pageCount() const { return int(m_facts.pages.size()); }

    void classBegin() override {}
    void componentComplete() override;

    // Width over height of page `index` (0-based); 1/√2 for an unknown page.
    Q_INVOKABLE double aspect(int index) const;
    // The image source of page `index` drawn `width` pixels wide.
    Q_INVOKABLE static QString pageUrl(const QString& path, int index, int width);
    static bool parsePageId(const QString& id, QString* path, int* index, int* width);

    // Opens the file and reads its pages' sizes; throws when it is not a readable PDF (damaged,
    // encrypted, not a PDF, or without pages). Touches the disk.
    static Facts read(const QString& path);

signals:
    void pathChanged();
    void activeChanged();
    void stateChanged();

private:
    void start();
    static Task<void> load(QPointer<VelkPdfDocument> self, QString path);

    QString m_path;
    bool m_active = false;
    bool m_complete = false;
    bool m_started = false;
    QString m_state = QStringLiteral("idle");
    Facts m_facts;
};

} // namespace parvolan
