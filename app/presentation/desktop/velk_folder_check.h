#pragma once

#include "app/core/async/task.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace parvolan {

// Whether a folder a page shows is there: the sidebar lists the standard folders whether or
// not they exist, and a page for one that does not says so instead of showing an empty frame.
// The disk is asked in a worker, since storage may be a slow mount.
class VelkFolderCheck : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged)
    // False until the answer for `path` is in.
    Q_PROPERTY(bool missing READ missing NOTIFY missingChanged)
public:
    explicit VelkFolderCheck(QObject* parent = nullptr);
    ~VelkFolderCheck() override;

    // Whether `path` is a folder (links followed). The received folder is made when it is not
    // there yet, as receiving a file would.
    static bool present(const QString& path, const QString& receivedDir);

    QString path() const { return m_path; }
    void setPath(const QString& path);
    bool missing() const { return m_missing; }

signals:
    void pathChanged();
    void missingChanged();

private:
    // The answer may come after this object is gone, or after the path changed again.
    struct Landing {
        VelkFolderCheck* owner = nullptr;
        int asked = 0;
    };
    static Task<void> check(std::shared_ptr<Landing> landing, int asked, QString path, QString receivedDir);
    void take(bool missing);

    std::shared_ptr<Landing> m_landing = std::make_shared<Landing>();
    QString m_path;
    bool m_missing = false;
};

} // namespace parvolan
