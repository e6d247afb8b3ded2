#pragma once

#include "app/core/async/task.h"
#include "app/core/memory/quiet_heap_trim.h"

#include <QAbstractListModel>
#include <QList>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace parvolan {

struct ArchiveEntry;

// What an archive holds, for the archive page: listed in a worker once the page is warm, as rows
// of name, size and whether it is a file. Nothing is extracted. A failure gives the sentence
// the page shows.
class VelkArchiveReader : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged)
    Q_PROPERTY(bool warm READ warm WRITE setWarm NOTIFY warmChanged)
    // "idle", "loading", "ready" or "failed".
    Q_PROPERTY(QString state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString error READ error NOTIFY stateChanged)
public:
    enum Role { NameRole = Qt::UserRole + 1, SizeRole, FileRole };

    explicit VelkArchiveReader(QObject* parent = nullptr);
    ~VelkArchiveReader() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString path() const { return m_path; }
    void setPath(const QString& path);
    bool warm() const { return m_warm; }
    void setWarm(bool warm);
    QString state() const { return m_state; }
    QString error() const { return m_error; }

signals:
    void pathChanged();
    void warmChanged();
    void stateChanged();

private:
    void start();
    static Task<void> load(QPointer<VelkArchiveReader> self, QString path);

    // Listing a large archive leaves freed blocks in the worker's arena.
    QuietHeapTrim m_heapTrim;
    QString m_path;
    bool m_warm = false;
    bool m_started = false;
    QString m_state = QStringLiteral("idle");
    QString m_error;
    QList<ArchiveEntry> m_entries;
};

} // namespace parvolan
