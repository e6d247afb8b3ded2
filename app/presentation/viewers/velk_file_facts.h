#pragma once

#include "app/core/async/task.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace parvolan {

// A file's size and modification time for the viewer's bars, read in a worker whenever the path
// or its edit generation changes. A failed read leaves both unknown; a late answer for a path
// no longer shown is dropped. A file of a connected device is shown from a local copy or a
// stream, whose own facts say nothing of it: its origin's stand in for them.
class VelkFileFacts : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged)
    Q_PROPERTY(int generation READ generation WRITE setGeneration NOTIFY generationChanged)
    // Where the file shown comes from, when it is a connected device's: { size, modifiedMs }
    // (milliseconds since the epoch) as the device told them; empty for a file of this computer.
    Q_PROPERTY(QVariantMap origin READ origin WRITE setOrigin NOTIFY originChanged)
    Q_PROPERTY(bool known READ known NOTIFY factsChanged)
    Q_PROPERTY(double size READ size NOTIFY factsChanged)
    Q_PROPERTY(QDateTime modified READ modified NOTIFY factsChanged)
    // "1.5 MB  ·  Today 09:05", or "" while unknown.
    Q_PROPERTY(QString line READ line NOTIFY factsChanged)
public:
    explicit VelkFileFacts(QObject* parent = nullptr);

    QString path() const { return m_path; }
    void setPath(const QString& path);
    int generation() const { return m_generation; }
    void setGeneration(int generation);
    QVariantMap origin() const { return m_origin; }
    void setOrigin(const QVariantMap& origin);
    bool known() const { return m_known; }
    double size() const { return double(m_size); }
    QDateTime modified() const { return m_modified; }
    QString line() const;

signals:
    void pathChanged();
    void generationChanged();
    void originChanged();
    void factsChanged();

private:
    void reload();
    static Task<void> read(QPointer<VelkFileFacts> self, int ticket, QString path);

    QString m_path;
    int m_generation = 0;
    QVariantMap m_origin;
    int m_ticket = 0;
    bool m_known = false;
    qint64 m_size = 0;
    QDateTime m_modified;
};

} // namespace parvolan
