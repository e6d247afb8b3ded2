#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace parvolan {

class StorageFigures;

// The sidebar's free-space figure: what the host reports as free on the storage root, as
// "<size> free", or empty while the host has not said (or cannot). It is the workspace's reading,
// which the file pages and the space page share, so the sidebar never shows another figure than
// the page beside it.
class VelkFreeSpace : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text NOTIFY textChanged)
    // The workspace's revision: each new one (files came, went or changed) asks the host again,
    // so the figure follows what fills or frees the disk.
    Q_PROPERTY(int revision READ revision WRITE setRevision NOTIFY revisionChanged)
public:
    // The figures of the run's workspace; a reading of its own when there is none.
    explicit VelkFreeSpace(QObject* parent = nullptr);
    ~VelkFreeSpace() override;

    static QString textFor(std::optional<qint64> freeBytes);

    QString text() const { return m_text; }
    int revision() const { return m_revision; }
    void setRevision(int revision);
    // Asks the host again; the figure changes when its answer arrives (here and on every screen
    // that shows it).
    Q_INVOKABLE void refresh();

signals:
    void textChanged();
    void revisionChanged();

private:
    void show();

    std::unique_ptr<StorageFigures> m_own;
    StorageFigures* m_figures = nullptr;
    QString m_text;
    int m_revision = 0;
};

} // namespace parvolan
