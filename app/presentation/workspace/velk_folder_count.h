#pragma once

#include "app/core/async/task.h"
#include "app/presentation/workspace/velk_entry_texts.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace parvolan {

// The item count of a folder tile or row: blank while counting, "1,234 items", or "Unavailable"
// with a tooltip saying why. With `detailed` (the folder picker's rows) it is the folder's
// caption instead: "Calculating…", "<n> items · <size>", or "Details unavailable". Counted by
// the workspace's folder metrics in their workers.
class VelkFolderCount : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged)
    Q_PROPERTY(QString text READ text NOTIFY textChanged)
    Q_PROPERTY(QString tooltip READ tooltip NOTIFY textChanged)
    Q_PROPERTY(bool detailed READ detailed WRITE setDetailed NOTIFY detailedChanged)
public:
    explicit VelkFolderCount(QObject* parent = nullptr);
    ~VelkFolderCount() override;

    QString path() const { return m_path; }
    void setPath(const QString& path);
    QString text() const { return m_caption.text; }
    QString tooltip() const { return m_caption.tooltip; }
    bool detailed() const { return m_detailed; }
    void setDetailed(bool detailed);

signals:
    void pathChanged();
    void textChanged();
    void detailedChanged();

private:
    struct Landing {
        VelkFolderCount* owner = nullptr;
        int asked = 0;
        bool detailed = false;
    };
    static Task<void> count(std::shared_ptr<Landing> landing, int asked, QString path);
    void take(const VelkCaption& caption);
    void recount();

    std::shared_ptr<Landing> m_landing = std::make_shared<Landing>();
    QString m_path;
    VelkCaption m_caption;
    bool m_detailed = false;
};

} // namespace parvolan
