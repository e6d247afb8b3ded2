/*
 * Holds what the pages of one connected device share. State that a running read needs sits in
 * m_shared, which refresh() co-owns, so a read that outlives the session still has somewhere to
 * write. Changes are announced in two ways: changed() when a read starts or the latest one ends,
 * and revised() when raise() counts a change. A listing handed over for one path waits until it is
 * taken for that same path.
 */
#include "app/services/remote_files/remote_device_session.h"

#include "app/core/log/logging_service.h"
#include "app/services/peer/client/remote_reads.h"

#include <QPointer>

namespace parvolan {

RemoteDeviceSession::RemoteDeviceSession(RemotePeerFiles files, QObject* parent)
    : QObject(parent)
    , m_files(std::move(files)) {}

// A refresh() still waiting for its answers sees this flag and emits nothing on the session that
// is gone.
RemoteDeviceSession::~RemoteDeviceSession() { m_shared->disposed = true; }

FolderPeeker* RemoteDeviceSession::peeker() {
    if (!m_peeker) {
        // The lambda captures a copy of the files, not the session.
        const RemotePeerFiles files = m_files;
        m_peeker = FolderPeeker::peer([files](QString path) { return peekListing(files, std::move(path)); });
    }
    return m_peeker.get();
}

Task<FolderPeeker::Listing> RemoteDeviceSession::peekListing(RemotePeerFiles files, QString path) {
    const QList<RemoteEntry> entries = co_await files.list(path);
    FolderPeeker::Listing listing;
    for (const RemoteEntry& entry : entries) {
        LocalEntry made = LocalEntry::make(entry.path, entry.directory, entry.size, entry.modified);
        if (made.name.startsWith(QLatin1Char('.')))
            continue;
        (entry.directory ? listing.folders : listing.files).append(std::move(made));
    }
    co_return listing;
}

void RemoteDeviceSession::handOver(const QString& path, QList<RemoteEntry> listing) {
    m_handedPath = path;
    m_handed = std::move(listing);
}

std::optional<QList<RemoteEntry>> RemoteDeviceSession::takeHandOver(const QString& path) {
    if (!m_handed || m_handedPath != path)
        return std::nullopt;
    // Moving out of an optional leaves it engaged with an emptied list, so the reset below is
    // needed: without it a second take could answer an empty folder.
    std::optional<QList<RemoteEntry>> taken = std::move(m_handed);
    m_handed.reset();
    m_handedPath.clear();
    return taken;
}

int RemoteDeviceSession::raise() {
    ++m_revision;
    emit revised(m_revision);
    return m_revision;
}

Task<void> RemoteDeviceSession::refresh() {
    const auto shared = m_shared;
    const auto client = m_files.client();
    const QPointer<RemoteDeviceSession> self(this);
    // Reads may overlap (a change made while the first read runs): only the latest one counts,
    // or an older answer that arrives last would bring back what the change removed.
    const int ticket = ++shared->ticket;
    shared->loading = true;
    emit changed();
    // Both asked at once; each waits for its own answer.
    Task<std::optional<QJsonObject>> storage = remoteStorage(client);
    Task<QList<RemoteEntry>> index = remoteIndex(client);
    try {
        std::optional<QJsonObject> facts = co_await std::move(storage);
        if (facts && ticket == shared->ticket)
            shared->storage = std::move(facts);
    } catch (...) {
        LoggingService::info(QStringLiteral("A device's storage facts could not be read: ") +
                                 LogError(std::current_exception()).text,
                             QStringLiteral("RemoteDeviceSession"));
    }
    try {
        QList<RemoteEntry> entries = co_await std::move(index);
        if (ticket == shared->ticket)
            shared->index = std::move(entries);
    } catch (...) {
        LoggingService::info(QStringLiteral("A device's file index could not be read: ") +
                                 LogError(std::current_exception()).text,
                             QStringLiteral("RemoteDeviceSession"));
    }
    // With reads 1 and 2 overlapping, read 1 leaves here and `loading` stays true until read 2
    // ends.
    if (ticket != shared->ticket)
        co_return;
    shared->loading = false;
    if (!shared->disposed && self)
        emit self->changed();
}

} // namespace parvolan
