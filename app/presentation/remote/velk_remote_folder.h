#pragma once

#include "app/services/remote_files/remote_peer_files.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace parvolan {

class RemoteDeviceSession;
class RemoteDevices;

// One folder page of a connected device, as QML reads it: the folder's items with their texts,
// the heading, the path bar's steps and the storage card, and the page's actions. Every change
// goes through one runner that shows how it went, raises the device's revision and reads the
// folder again; a write the device's owner did not allow is never sent.
class VelkRemoteFolder : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString fingerprint READ fingerprint WRITE setFingerprint NOTIFY placeChanged)
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY placeChanged)
    Q_PROPERTY(QVariantList items READ items NOTIFY itemsChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY stateChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    Q_PROPERTY(QString error READ error NOTIFY stateChanged)
    Q_PROPERTY(bool connected READ connected NOTIFY stateChanged)
    Q_PROPERTY(bool canAdd READ canAdd NOTIFY stateChanged)
    Q_PROPERTY(bool editable READ editable NOTIFY stateChanged)
    Q_PROPERTY(QString device READ device NOTIFY stateChanged)
    Q_PROPERTY(QString title READ title NOTIFY stateChanged)
    Q_PROPERTY(QString meta READ meta NOTIFY stateChanged)
    Q_PROPERTY(QVariantList steps READ steps NOTIFY stateChanged)
    Q_PROPERTY(QString storageText READ storageText NOTIFY stateChanged)
    Q_PROPERTY(double storageFraction READ storageFraction NOTIFY stateChanged)
    Q_PROPERTY(QString countText READ countText NOTIFY stateChanged)
    Q_PROPERTY(int revision READ revision NOTIFY stateChanged)
public:
    explicit VelkRemoteFolder(QObject* parent = nullptr);
    ~VelkRemoteFolder() override;
    void setDevices(RemoteDevices* devices);

    QString fingerprint() const { return m_fingerprint; }
    void setFingerprint(const QString& fingerprint);
    QString path() const { return m_path; }
    void setPath(const QString& path);

    QVariantList items() const;
    bool loading() const { return m_busy && !m_listing; }
    bool busy() const { return m_busy; }
    QString error() const { return m_error; }
    bool connected() const;
    bool canAdd() const;
    bool editable() const;
    QString device() const;
    QString title() const;
    QString meta() const;
    QVariantList steps() const;
    QString storageText() const;
    double storageFraction() const;
    QString countText() const;
    int revision() const;

    // The storage card's words for a storage answer: "<free> free of <total>", "Size unknown"
    // for unusable figures, nothing before an answer came; the fraction used, or -1.
    static QString storageWords(const std::optional<QJsonObject>& storage);
    static double usedFraction(const std::optional<QJsonObject>& storage);

    // Reads the folder again (and the device's storage at its root).
    Q_INVOKABLE void refresh();
    // The name a pushed page of this folder's item takes.
    Q_INVOKABLE QString nameOf(const QString& path) const;
    Q_INVOKABLE QString parentOf(const QString& path) const;
    Q_INVOKABLE bool isFolder(const QString& path) const;
    Q_INVOKABLE QString thumbUrl(const QString& path) const;

    Q_INVOKABLE void rename(const QString& path, const QString& name);
    Q_INVOKABLE void newFolder(const QString& name);
    Q_INVOKABLE void trash(const QStringList& paths);
    Q_INVOKABLE void copy(const QStringList& paths);
    Q_INVOKABLE void paste(bool move);
    // Into the download folder the user chose last, else the received-files folder.
    Q_INVOKABLE void download(const QStringList& paths);
    // Local files (paths or file URLs) into this folder.
    Q_INVOKABLE void upload(const QVariantList& files);
    Q_INVOKABLE void copyPath(const QString& path);
    // Opens a file in the desktop's application for it, from a private copy.
    Q_INVOKABLE void openFile(const QString& path);
    // Brings the item to exactly `target` (a drag out of the window); answers at once.
    Q_INVOKABLE void pullTo(const QString& path, const QString& target);

signals:
    void placeChanged();
    void itemsChanged();
    void stateChanged();

private:
    RemoteDeviceSession* session() const;
    void bind();
    void fetch();
    void toast(const QString& text, int tone) const;
    std::optional<RemoteEntry> entryOf(const QString& path) const;
    QList<RemoteEntry> entriesOf(const QStringList& paths) const;
    // Runs a change on the device: busy while it runs, then the toast, the revision and a new read.
    void run(std::function<Task<void>()> change, QString doneWords);

    QPointer<RemoteDevices> m_devices;
    QPointer<RemoteDeviceSession> m_session;
    QMetaObject::Connection m_watch;
    QMetaObject::Connection m_revisions;
    QString m_fingerprint;
    QString m_path = QStringLiteral("/");
    std::optional<QList<RemoteEntry>> m_listing;
    QString m_error;
    bool m_busy = false;
    int m_ticket = 0;
    int m_seen = 0;
};

} // namespace parvolan
