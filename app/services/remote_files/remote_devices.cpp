/*
 * Keeps one session per device fingerprint and builds the options that its files, pastes and
 * downloads work with. session() is the way in for copying, thumbnails and pulls: it asks the hub
 * for the device's client and reuses the held session only while that is still the same client.
 * Callbacks given to longer-lived objects hold the client weakly or look it up again by
 * fingerprint.
 */
#include "app/services/remote_files/remote_devices.h"

#include "app/core/async/detached.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/features/files/files_hand_off.h"
#include "app/services/peer/features/files/peer_clip.h"
#include "app/services/transfers/peer_thumbs.h"
#include "app/services/transfers/private_temp.h"

#include <QDateTime>
#include <QPointer>

namespace parvolan {

RemoteDevices::RemoteDevices(RemoteDevicesOptions options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_thumbs(std::make_unique<PeerThumbs>([] { return PrivateTemp::subfolder(QStringLiteral("peer-thumbs")); },
                                            [] { return QDateTime::currentMSecsSinceEpoch(); })) {}

RemoteDevices::~RemoteDevices() = default;

void RemoteDevices::open(std::shared_ptr<SecurePeerClient> client) {
    if (!client)
        return;
    // No session is made here, only the signal goes out: the session is made at the first call of
    // session().
    const QString fingerprint = client->fingerprint();
    emit openWanted(fingerprint, m_options.nameOf ? m_options.nameOf(client).value_or(QStringLiteral("Device"))
                                                  : QStringLiteral("Device"));
}

RemoteDeviceSession* RemoteDevices::session(const QString& fingerprint) {
    const std::shared_ptr<SecurePeerClient> client = m_options.clientOf ? m_options.clientOf(fingerprint) : nullptr;
    if (!client)
        return nullptr;
    RemoteDeviceSession* held = m_sessions.value(fingerprint);
    // Clients are compared as objects: a device that comes back on a new client has the same
    // fingerprint, yet gets a new session.
    if (held && held->files().client() == client)
        return held;
    // Deleted from the event loop, so a caller still working on the old session in this turn can
    // finish.
    if (held)
        held->deleteLater();
    RemotePeerFilesOptions options;
    options.transfers = m_options.transfers;
    // The session's files keep this callback, so a strong pointer here would let it hold the
    // client alive by itself.
    const std::weak_ptr<SecurePeerClient> weak = client;
    const auto nameOf = m_options.nameOf;
    options.hubName = [weak, nameOf]() -> std::optional<QString> {
        const auto client = weak.lock();
        return client && nameOf ? nameOf(client) : std::nullopt;
    };
    options.newestFirst = m_options.newestFirst;
    options.download = downloadOptions();
    // A change made on the device drops what its folder tiles peeked, so they look again.
    const auto forget = m_options.forgetPeeks;
    // The callback must be in the options before the session exists, so it gets an empty holder
    // that is filled once the session is made. The QPointer in it goes null with the session and
    // owns nothing.
    const auto madeSession = std::make_shared<QPointer<RemoteDeviceSession>>();
    options.forgetPeeks = [forget, fingerprint, madeSession] {
        if (*madeSession)
            (*madeSession)->peeker()->forget();
        if (forget)
            forget(fingerprint);
    };
    auto* made = new RemoteDeviceSession(RemotePeerFiles(client, options), this);
    *madeSession = made;
    m_sessions.insert(fingerprint, made);
    return made;
}

std::optional<QString> RemoteDevices::nameOf(const QString& fingerprint) const {
    const std::shared_ptr<SecurePeerClient> client = m_options.clientOf ? m_options.clientOf(fingerprint) : nullptr;
    if (!client || !m_options.nameOf)
        return std::nullopt;
    return m_options.nameOf(client);
}

RemotePasteOptions RemoteDevices::pasteOptions() const {
    RemotePasteOptions options;
    options.transfers = m_options.transfers;
    options.slot = m_options.clip;
    options.download = downloadOptions();
    return options;
}

DownloadOptions RemoteDevices::downloadOptions() const {
    DownloadOptions options;
    const auto wayBack = m_options.wayBack;
    if (wayBack) {
        // Looked up by the broken client's fingerprint, as the device may be back on another
        // client object.
        options.stripes.deviceClient = [wayBack](const std::shared_ptr<SecurePeerClient>& broken) {
            return wayBack(broken->fingerprint());
        };
    }
    return options;
}

void RemoteDevices::dropEndedClip() {
    PeerClipSlot* slot = m_options.clip;
    if (!slot || !slot->clip())
        return;
    const std::shared_ptr<SecurePeerClient> client = slot->clip()->client;
    // The clip stays only when its client is open and is the very one the hub holds now. After a
    // reconnect the hub answers another object, so the clip goes even though the device is there.
    const bool held =
        client && !client->closed() && m_options.clientOf && m_options.clientOf(client->fingerprint()) == client;
    if (!held)
        slot->set(std::nullopt);
}

void RemoteDevices::copy(const QString& fingerprint, QList<RemoteEntry> entries, QString deviceName,
                         std::function<void(QString, bool)> notify) {
    // Nothing to copy or no connection leaves the clip that is already held untouched.
    RemoteDeviceSession* held = session(fingerprint);
    if (!held || entries.isEmpty())
        return;
    PeerClip clip;
    clip.client = held->files().client();
    clip.deviceName = deviceName;
    clip.entries = entries;
    if (m_options.clip)
        m_options.clip->set(clip);
    // Staging for the desktop runs detached, so copy() returns at once and failures reach the user
    // through `told`.
    if (m_options.handOff) {
        FilesHandOff::Notify told = [notify](const QString& message, bool failed) {
            if (notify)
                notify(message, failed);
        };
        startDetached(m_options.handOff->stageForPaste(clip.client, entries, deviceName, told),
                      QStringLiteral("RemoteDevices"));
    }
}

Task<std::optional<QByteArray>> RemoteDevices::thumb(QString fingerprint, QString path, qint64 size, qint64 modifiedMs,
                                                     std::function<bool()> stillWanted) {
    RemoteDeviceSession* held = session(fingerprint);
    if (!held)
        co_return std::nullopt;
    const std::shared_ptr<SecurePeerClient> client = held->files().client();
    RemoteThumbSource source;
    source.peerId = client->peerId().value_or(QString());
    source.fingerprint = fingerprint;
    // The fetch may run after waiting in the cache: by then the client can be gone, and the answer
    // is no picture.
    const std::weak_ptr<SecurePeerClient> weak = client;
    source.fetch = [weak](QString wanted) -> Task<std::optional<QByteArray>> {
        const auto client = weak.lock();
        if (!client)
            co_return std::nullopt;
        std::optional<QByteArray> bytes = co_await remoteThumbnail(client, wanted);
        co_return bytes;
    };
    RemoteThumbEntry entry;
    entry.path = path;
    entry.size = size;
    entry.modifiedMs = modifiedMs;
    std::optional<QByteArray> bytes = co_await m_thumbs->get(source, entry, std::move(stillWanted));
    co_return bytes;
}

Task<void> RemoteDevices::pullTo(QString fingerprint, RemoteEntry entry, QString target) {
    RemoteDeviceSession* held = session(fingerprint);
    // Unlike thumb(), which answers nothing, a missing device or hand-off throws here, so the drag
    // learns that no file was made.
    if (!held || !m_options.handOff)
        throw PeerAccessException(PeerAccessException::Reason::ended);
    const std::shared_ptr<SecurePeerClient> client = held->files().client();
    const QString deviceName = nameOf(fingerprint).value_or(QString());
    co_await m_options.handOff->pullTo(client, entry, target, deviceName);
}

} // namespace parvolan
