#pragma once

#include "app/presentation/remote/velk_remote_changes.h"
#include "app/presentation/remote/velk_remote_downloads.h"
#include "app/presentation/remote/velk_remote_opening.h"
#include "app/presentation/remote/velk_remote_songs.h"
#include "app/presentation/remote/velk_remote_uploads.h"
#include "app/services/remote_files/remote_peer_files.h"
#include "app/services/remote_files/remote_search.h"

#include <QJSValue>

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
// the heading, the path bar's steps and the storage card, and the page's actions. The listing
// is kept here; the actions are handed to their own parts (changes, uploads, opening files,
// songs, downloads), and after each change that lands on the device the page raises the
// device's revision and reads the folder again. A write the device's owner did not allow is
// never sent.
class VelkRemoteFolder : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString fingerprint READ fingerprint WRITE setFingerprint NOTIFY placeChanged)
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY placeChanged)
    // What the search field holds, and the chosen collection ("" for all files).
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY filterChanged)
    Q_PROPERTY(QString collection READ collection WRITE setCollection NOTIFY filterChanged)
    // The items on show, each path once, in screen order: folders, files, then (at the root)
    // the newest files; each names its "section".
    Q_PROPERTY(QVariantList items READ items NOTIFY itemsChanged)
    Q_PROPERTY(bool searchAll READ searchAll NOTIFY itemsChanged)
    Q_PROPERTY(QString foldersTitle READ foldersTitle NOTIFY itemsChanged)
    Q_PROPERTY(QString filesTitle READ filesTitle NOTIFY itemsChanged)
    Q_PROPERTY(QString emptyTitle READ emptyTitle NOTIFY itemsChanged)
    Q_PROPERTY(QString emptyBody READ emptyBody NOTIFY itemsChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY stateChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    Q_PROPERTY(QString error READ error NOTIFY stateChanged)
    Q_PROPERTY(bool connected READ connected NOTIFY stateChanged)
    Q_PROPERTY(bool canAdd READ canAdd NOTIFY stateChanged)
    Q_PROPERTY(bool editable READ editable NOTIFY stateChanged)
    // The device lets this one free up space there ("Free up space" shows).
    Q_PROPERTY(bool canFreeSpace READ canFreeSpace NOTIFY stateChanged)
    Q_PROPERTY(QString device READ device NOTIFY stateChanged)
    Q_PROPERTY(QString title READ title NOTIFY stateChanged)
    Q_PROPERTY(QString meta READ meta NOTIFY stateChanged)
    Q_PROPERTY(QVariantList steps READ steps NOTIFY stateChanged)
    Q_PROPERTY(QString storageText READ storageText NOTIFY stateChanged)
    Q_PROPERTY(double storageFraction READ storageFraction NOTIFY stateChanged)
    Q_PROPERTY(QString countText READ countText NOTIFY stateChanged)
    Q_PROPERTY(int revision READ revision NOTIFY stateChanged)
    // The peeks of the device's folder tiles; null while the device has no link.
    Q_PROPERTY(QObject* peeker READ peeker NOTIFY stateChanged)
    // The running upload of this page: its line's words, its share sent (-1 while unknown) and
    // whether a stop was asked for.
    Q_PROPERTY(bool sending READ sending NOTIFY sendingChanged)
    Q_PROPERTY(QString sendingText READ sendingText NOTIFY sendingChanged)
    Q_PROPERTY(double sendingFraction READ sendingFraction NOTIFY sendingChanged)
    Q_PROPERTY(bool sendingStopping READ sendingStopping NOTIFY sendingChanged)
    // The shared view choices of the file pages: tiles or rows, newest first or by name.
    Q_PROPERTY(bool grid READ grid NOTIFY viewChanged)
    Q_PROPERTY(bool newest READ newest NOTIFY viewChanged)
public:
    explicit VelkRemoteFolder(QObject* parent = nullptr);
    ~VelkRemoteFolder() override;
    void setDevices(RemoteDevices* devices);

    QString fingerprint() const { return m_fingerprint; }
    void setFingerprint(const QString& fingerprint);
    QString path() const { return m_path; }
    void setPath(const QString& path);

    QString query() const { return m_query; }
    void setQuery(const QString& query);
    QString collection() const { return m_collection; }
    void setCollection(const QString& collection);

    QVariantList items() const { return m_items; }
    bool searchAll() const { return m_shown.searchAll; }
    QString foldersTitle() const;
    QString filesTitle() const;
    QString emptyTitle() const;
    QString emptyBody() const;
    bool loading() const;
    bool busy() const { return m_busy; }
    QString error() const { return m_error; }
    bool connected() const;
    bool canAdd() const;
    bool editable() const;
    bool canFreeSpace() const;
    QString device() const;
    QString title() const;
    QString meta() const;
    QVariantList steps() const;
    QString storageText() const;
    double storageFraction() const;
    QString countText() const;
    int revision() const;
    bool sending() const { return m_uploads.line().has_value(); }
    QString sendingText() const;
    double sendingFraction() const;
    bool sendingStopping() const;
    // The device's files while it is connected.
    std::optional<RemotePeerFiles> files() const;
    bool grid() const;
    bool newest() const;
    Q_INVOKABLE void setGrid(bool grid);
    Q_INVOKABLE void setNewest(bool newest);

    // Reads the folder again (and the device's storage at its root).
    Q_INVOKABLE void refresh();
    // Before the page of a subfolder is pushed: reads that folder for at most 260 ms and hands
    // what came to the page about to show it, which then shows its items at once instead of
    // reading them itself; then calls `done()`. A read already under way takes no second one.
    Q_INVOKABLE void readAhead(const QString& path, const QJSValue& done);
    // Sorts what is on show again (the newest-first choice changed).
    Q_INVOKABLE void resort();
    // The name a pushed page of this folder's item takes.
    QObject* peeker() const;
    Q_INVOKABLE QString nameOf(const QString& path) const;
    Q_INVOKABLE QString parentOf(const QString& path) const;
    Q_INVOKABLE bool isFolder(const QString& path) const;
    // The address of the device's picture of the file; empty for a kind it makes no picture of.
    Q_INVOKABLE QString thumbUrl(const QString& path) const;

    Q_INVOKABLE void rename(const QString& path, const QString& name);
    Q_INVOKABLE void newFolder(const QString& name);
    Q_INVOKABLE void trash(const QStringList& paths);
    Q_INVOKABLE void copy(const QStringList& paths);
    Q_INVOKABLE void paste(bool move);
    // Calls `done(root, start)` with the storage root the download picker stays inside and
    // the folder it opens at.
    Q_INVOKABLE void chooseDownloadFolder(const QJSValue& done);
    // Brings the items into the local `folder` the user picked, which is remembered.
    Q_INVOKABLE void downloadTo(const QStringList& paths, const QString& folder);
    // Drags the items out to another application, which gets them fetched when it takes the drop.
    Q_INVOKABLE void dragOut(const QStringList& paths);
    // The facts of the information sheet of one item: name, folder, kind, where, size,
    // modified, access, footer, thumb.
    Q_INVOKABLE QVariantMap info(const QString& path) const;
    // Calls `done(words)` with what a folder holds ("3 items, 1.2 MB"), or "Unknown".
    Q_INVOKABLE void countFolder(const QString& path, const QJSValue& done) const;
    // A folder tile's or row's count: `done("1,234 items")` once the device answered, nothing
    // when it could not count (the tile then stays without one). Answers are kept per folder.
    Q_INVOKABLE void countItems(const QString& path, const QJSValue& done) const;
    Q_INVOKABLE void restore(const QString& id);
    // Local files (paths or file URLs) into this folder, one upload at a time, shown on the
    // page's own line.
    Q_INVOKABLE void upload(const QVariantList& files);
    // Asks the running upload to stop.
    Q_INVOKABLE void stopSending();
    Q_INVOKABLE void copyPath(const QString& path);
    // Opens a file: a video plays in the viewer from its stream (`streamOpened`), a song in the
    // music player (see `playSongs`), any other kind shows in the viewer from a private copy
    // (`copyOpened`), kept until the next one or until the page goes.
    Q_INVOKABLE void openFile(const QString& path);
    // Saves the viewer's private copy of a file of the device, at `copy`, into the local
    // `folder` the user picked.
    Q_INVOKABLE void saveCopy(const QString& copy, const QString& folder) { m_opening.saveCopy(copy, folder); }
    // Plays the song at `path` in the music player, from its stream, with the songs among
    // `chosen` (when several are chosen) or else the songs of this folder as it shows them, in
    // order, as the queue.
    Q_INVOKABLE void playSongs(const QString& path, const QStringList& chosen);
    // Brings the item to exactly `target` (a drag out of the window); answers at once.
    Q_INVOKABLE void pullTo(const QString& path, const QString& target);

signals:
    // A video of the device streams under `path` (nothing lies there): the window shows it,
    // with the size and time the device gave for the file (`origin`).
    void streamOpened(QString path, QVariantMap origin);
    // A private copy of a file of the device lies at `path`: the window shows it,
    // with the size and time the device gave for the file (`origin`).
    void copyOpened(QString path, QVariantMap origin);
    void filterChanged();
    void viewChanged();
    void placeChanged();
    void itemsChanged();
    void stateChanged();
    void sendingChanged();

private:
    // The session of the device's current link, none while it has none.
    RemoteDeviceSession* currentSession() const;
    // Moves to the session of the device's current link when the hub holds a new one.
    void follow();
    void bind();
    void fetch();
    // Works out what is on show again, after the listing, the index, the filter or the order changed.
    void reshape();
    // A change made from this page ended on the device of `session` (null once it went): the
    // device's other pages read again (its revision rises), and so does this one; `readIndex`
    // reads the device's index again too.
    void landed(RemoteDeviceSession* session, bool readIndex);
    // What the listing and the information sheet both say of an entry.
    QVariantMap factsOf(const RemoteEntry& entry) const;
    QVariantList itemsOf(const RemoteShown& shown) const;
    QString thumbUrlOf(const RemoteEntry& entry) const;
    std::optional<RemoteEntry> entryOf(const QString& path) const;
    QList<RemoteEntry> entriesOf(const QStringList& paths) const;

    QPointer<RemoteDevices> m_devices;
    QPointer<RemoteDeviceSession> m_session;
    QMetaObject::Connection m_watch;
    QMetaObject::Connection m_indexWatch;
    QMetaObject::Connection m_revisions;
    QString m_fingerprint;
    QString m_path = QStringLiteral("/");
    QString m_query;
    QString m_collection;
    std::optional<QList<RemoteEntry>> m_listing;
    RemoteShown m_shown;
    QVariantList m_items;
    QString m_error;
    bool m_busy = false;
    int m_ticket = 0;
    bool m_readingAhead = false;
    int m_seen = 0;
    VelkRemoteChanges m_changes;
    VelkRemoteUploads m_uploads;
    VelkRemoteOpening m_opening;
    VelkRemoteSongs m_songs;
    VelkRemoteDownloads m_downloads;
};

} // namespace parvolan
