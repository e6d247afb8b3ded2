#pragma once

#include "app/core/async/task.h"

#include <QHash>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <memory>

class QTextDocument;

namespace parvolan {

// An HTML page drawn by the text engine of the toolkit, sandboxed: the page's scripts never run
// (the engine has none), nothing is fetched from the network, and the only files it may show are
// style sheets and pictures inside the page's own folder, read beforehand in a worker. Every
// other address the page names is refused and listed in `refused`.
class VelkHtmlView : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString html READ html WRITE setHtml NOTIFY htmlChanged)
    // The folder relative addresses resolve against; pages may reach nothing outside it.
    Q_PROPERTY(QString folder READ folder WRITE setFolder NOTIFY folderChanged)
    Q_PROPERTY(double contentHeight READ contentHeight NOTIFY layoutChanged)
    // Bumped each time the page has been laid out with its resources.
    Q_PROPERTY(int loads READ loads NOTIFY layoutChanged)
    Q_PROPERTY(QStringList refused READ refused NOTIFY layoutChanged)
    Q_PROPERTY(QString plainText READ plainText NOTIFY layoutChanged)
public:
    static constexpr qint64 kMaxResourceBytes = 16 * 1024 * 1024;
    static constexpr int kMaxResources = 200;

    explicit VelkHtmlView(QQuickItem* parent = nullptr);
    ~VelkHtmlView() override;

    QString html() const { return m_html; }
    void setHtml(const QString& html);
    QString folder() const { return m_folder; }
    void setFolder(const QString& folder);
    double contentHeight() const { return m_contentHeight; }
    int loads() const { return m_loads; }
    QStringList refused() const { return m_refused; }
    QString plainText() const;

    void paint(QPainter* painter) override;

    // Shows another page of the folder (read in a worker) in place of the current one.
    Q_INVOKABLE void showFile(const QString& path);
    // The link at a point of the page, or an empty URL.
    Q_INVOKABLE QString linkAt(double x, double y) const;
    // Where a link of the page leads: "inside" (a page of the folder, `target` gives its path),
    // "web" (an http or https address for the browser), or "none".
    Q_INVOKABLE QVariantMap follow(const QString& link) const;

    // The bytes of the resources `html` names that lie inside `folder` and are style sheets or
    // pictures, keyed by the address as written. Touches the disk.
    static QHash<QString, QByteArray> gather(const QString& html, const QString& folder);
    // The file inside `folder` an address of the page names, or none.
    static std::optional<QString> contained(const QString& address, const QString& folder);

signals:
    void htmlChanged();
    void folderChanged();
    void layoutChanged();

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    void reload();
    void relayout();
    static Task<void> readPage(QPointer<VelkHtmlView> self, QString path);
    static Task<void> load(QPointer<VelkHtmlView> self, int ticket, QString html, QString folder);

    QString m_html;
    QString m_folder;
    std::unique_ptr<QTextDocument> m_document;
    double m_contentHeight = 0;
    int m_loads = 0;
    int m_ticket = 0;
    QStringList m_refused;
};

} // namespace parvolan
