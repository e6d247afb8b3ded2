#pragma once

#include "app/core/async/task.h"
#include "app/services/files/local_entry.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace parvolan {

class FolderPeeker;

// The entries a folder's peek fans out, as a tile reads them: the kept peek at once, then the
// peeker's answer; again whenever the peeker drops what it kept.
class VelkFolderPeekModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged)
    // [{ path, modified (date), video }], the newest first.
    Q_PROPERTY(QVariantList entries READ entries NOTIFY entriesChanged)
    // Whose folders: the run's local peeker unless one is given (a connected device's). Once
    // given, even as null, the local one is never asked: a device's path means nothing here.
    Q_PROPERTY(QObject* peeker READ peekerObject WRITE setPeeker NOTIFY peekerChanged)
public:
    // Over the run's local peeker.
    explicit VelkFolderPeekModel(QObject* parent = nullptr);
    VelkFolderPeekModel(FolderPeeker* peeker, QObject* parent = nullptr);
    ~VelkFolderPeekModel() override;

    const QString& path() const { return m_path; }
    void setPath(const QString& path);
    QVariantList entries() const { return m_entries; }
    QObject* peekerObject() const;
    void setPeeker(QObject* peeker);

    void classBegin() override {}
    void componentComplete() override;

    static QVariantList rowsOf(const LocalEntries& entries);

signals:
    void pathChanged();
    void peekerChanged();
    void entriesChanged();
    // After every finished look: whether the folder has anything to fan out.
    void loaded(bool hasContent);

private:
    void load();
    void show(const QVariantList& rows);
    static Task<void> look(QPointer<VelkFolderPeekModel> self, FolderPeeker* peeker, QString path, quint64 generation);

    QPointer<FolderPeeker> m_peeker;
    QMetaObject::Connection m_peekerDropped;
    QString m_path;
    QVariantList m_entries;
    quint64 m_generation = 0;
    bool m_complete = false;
};

} // namespace parvolan
