#pragma once

#include "app/core/async/task.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace parvolan {

// The sidebar's free-space figure: what the host reports as free on the storage root, as
// "<size> free", or empty while the host has not said (or cannot).
class VelkFreeSpace : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text NOTIFY textChanged)
    // The workspace's revision: each new one (files came, went or changed) asks the host again,
    // so the figure follows what fills or frees the disk.
    Q_PROPERTY(int revision READ revision WRITE setRevision NOTIFY revisionChanged)
public:
    explicit VelkFreeSpace(QObject* parent = nullptr);
    ~VelkFreeSpace() override;

    static QString textFor(std::optional<qint64> freeBytes);

    QString text() const { return m_text; }
    int revision() const { return m_revision; }
    void setRevision(int revision);
    // Asks the host again; the figure changes when its answer arrives.
    Q_INVOKABLE void refresh();

signals:
    void textChanged();
    void revisionChanged();

private:
    // The answer may come after this object is gone; it then lands nowhere.
    struct Landing {
        VelkFreeSpace* owner = nullptr;
    };
    static Task<void> ask(std::shared_ptr<Landing> landing);
    void take(const QString& text);

    std::shared_ptr<Landing> m_landing;
    QString m_text;
    int m_revision = 0;
};

} // namespace parvolan
