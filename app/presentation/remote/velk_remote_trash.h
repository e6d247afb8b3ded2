#pragma once

#include "app/presentation/remote/velk_remote_folder.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace parvolan {

// The items trashed on a connected device, as its "Recently deleted" sheet lists them.
class VelkRemoteTrash : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(parvolan::VelkRemoteFolder* folder READ folder WRITE setFolder NOTIFY folderChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    // {id, name, path, kind} each, as the device keeps them.
    Q_PROPERTY(QVariantList items READ items NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
public:
    explicit VelkRemoteTrash(QObject* parent = nullptr);

    VelkRemoteFolder* folder() const { return m_folder; }
    void setFolder(VelkRemoteFolder* folder);
    bool loading() const { return m_loading; }
    QVariantList items() const { return m_items; }
    QString error() const { return m_error; }

    // Reads the device's trash; a later read overtakes an earlier one.
    Q_INVOKABLE void load();

signals:
    void folderChanged();
    void changed();

private:
    QPointer<VelkRemoteFolder> m_folder;
    bool m_loading = false;
    QVariantList m_items;
    QString m_error;
    int m_ticket = 0;
};

} // namespace parvolan
