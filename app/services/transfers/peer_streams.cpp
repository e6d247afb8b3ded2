/*
 * Gives remote files local-looking paths and keeps each one's proxy URL alive while somebody holds
 * it. Opening registers the file with the proxy, stores a stream under a fresh path and hands back
 * the first hold; further holds raise a count, and the last release removes both path and URL. A
 * closing client ends its streams at once, whatever their counts. The maps live in a shared state
 * that release functions and close callbacks reach through weak pointers, so they do nothing once
 * it is gone. There is no locking, so all calls belong on one thread.
 */
#include "app/services/transfers/peer_streams.h"

#include "app/core/async/worker.h"
#include "app/core/fs/file_system_exception.h"
#include "app/services/files/local_files_service.h"

#include <QDir>
#include <QRandomGenerator>
#include <QSet>

namespace parvolan {

namespace {

const QString kEnded = QStringLiteral("This connection ended");

struct Stream {
    // Serves only as an identity to compare; it is never dereferenced here.
    const void* client = nullptr;
    QString sourceId;
    QUrl url;
    QString remotePath;
    qint64 size = 0;
    QString deviceKey;
    // Starts at 1 for the opener: one hold makes it 2, and the stream goes when both have let go.
    int holders = 1;
};

QString randomHex(int bytes) {
    QByteArray random(bytes, Qt::Uninitialized);
    for (char& byte : random)
        byte = char(QRandomGenerator::system()->bounded(256));
    return QString::fromLatin1(random.toHex());
}

// The folder directly above the file: "/Music/Album/song.mp3" gives "Album", while "/song.mp3"
// gives an empty string.
QString parentName(const QString& remotePath) {
    const QStringList steps = remotePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return steps.size() >= 2 ? steps.at(steps.size() - 2) : QString();
}

} // namespace

struct PeerStreams::State {
    // Not owned: the proxy must outlive this state, whose clean-up calls into it.
    PeerStreamProxy* proxy = nullptr;
    TempFolder tempFolder;
    QHash<QString, std::shared_ptr<Stream>> streams;
    // Clients whose close callback is already registered, so that several streams of one client
    // share a single callback.
    QSet<const void*> watched;

    void letGo(const QString& path, const std::shared_ptr<Stream>& stream) {
        if (streams.value(path) != stream)
            return; // replaced meanwhile: not ours to drop
        if (--stream->holders > 0)
            return;
        streams.remove(path);
        proxy->remove(stream->sourceId);
    }

    // The flag is shared because std::function can be copied: calling two copies still counts as
    // one release.
    std::function<void()> releaser(const QString& path, const std::shared_ptr<Stream>& stream, const std::shared_ptr<State>& self) {
        auto done = std::make_shared<bool>(false);
        return [weak = std::weak_ptr<State>(self), path, stream, done] {
            const auto state = weak.lock();
            if (!state || std::exchange(*done, true))
                return;
            state->letGo(path, stream);
        };
    }

    // Ignores the holder counts. Releases that come later find the path gone in letGo and change
    // nothing.
    void endClient(const void* client) {
        for (auto at = streams.begin(); at != streams.end();) {
            if (at.value()->client == client) {
                proxy->remove(at.value()->sourceId);
                at = streams.erase(at);
            } else {
                ++at;
            }
        }
    }
};

// Copies of a handle share one function, which is emptied before it runs, so only the first
// release through any of them has an effect.
void PeerStream::release() const {
    if (m_release && *m_release)
        std::exchange(*m_release, {})();
}

PeerStreams::PeerStreams(PeerStreamProxy& proxy, TempFolder tempFolder)
    : m_state(std::make_shared<State>()) {
    m_state->proxy = &proxy;
    m_state->tempFolder = std::move(tempFolder);
}

PeerStreams::~PeerStreams() {
    for (const auto& stream : std::as_const(m_state->streams))
        m_state->proxy->remove(stream->sourceId);
}

Task<PeerStream> PeerStreams::open(RemoteStreamDevice device, RemoteStreamEntry entry) {
    if (device.isClosed && device.isClosed())
        throw FileSystemException(FileSystemException::Reason::accessEnded, kEnded);
    // A refused name throws here, before anything is registered that would need undoing.
    const QString name = LocalFilesService::validName(entry.name);
    QString parent = parentName(entry.path);
    try {
        parent = LocalFilesService::validName(parent);
    } catch (const FileSystemException&) {
        parent.clear(); // a folder name no local folder could have is left out
    }
    auto finding = inWorker(m_state->tempFolder);
    const QString temp = co_await std::move(finding);
    // Eight random bytes give 16 hex digits, so opening the same file twice yields separate paths,
    // such as "<temp>/peer-streams/<16 digits>/Album/song.mp3".
    QString local = temp + QStringLiteral("/peer-streams/") + randomHex(8);
    if (!parent.isEmpty())
        local += QLatin1Char('/') + parent;
    local += QLatin1Char('/') + name;

    const std::shared_ptr<State> state = m_state;
    auto adding = state->proxy->add(device.read, entry.path, name, entry.size);
    const PeerStreamProxy::Added added = co_await std::move(adding);
    // The client may have closed during the waits above. The proxy already knows the source by
    // now, so it has to be removed before throwing.
    if (device.isClosed && device.isClosed()) {
        state->proxy->remove(added.id);
        throw FileSystemException(FileSystemException::Reason::accessEnded, kEnded);
    }
    auto stream = std::make_shared<Stream>(Stream{device.client, added.id, added.url, entry.path, entry.size,
                                                  device.peerId.isEmpty() ? QStringLiteral("fp:") + device.fingerprint
                                                                          : device.peerId,
                                                  1});
    state->streams.insert(local, stream);
    // The stream is stored and the client marked before whenClosed is called, so a callback that
    // ran at once would find both.
    if (!state->watched.contains(device.client) && device.whenClosed) {
        state->watched.insert(device.client);
        device.whenClosed([weak = std::weak_ptr<State>(state), client = device.client] {
            if (const auto alive = weak.lock()) {
                // Forgotten so that a later client object at the same address gets a callback of
                // its own.
                alive->watched.remove(client);
                alive->endClient(client);
            }
        });
    }
    PeerStream handle;
    handle.m_path = local;
    handle.m_release = std::make_shared<std::function<void()>>(state->releaser(local, stream, state));
    co_return handle;
}

std::optional<QUrl> PeerStreams::uriFor(const QString& path) const {
    const auto stream = m_state->streams.value(path);
    return stream ? std::optional(stream->url) : std::nullopt;
}

bool PeerStreams::isStream(const QString& path) const { return m_state->streams.contains(path); }

// The caller must run the returned function; until then the stream stays, unless its client closes
// or this object is destroyed.
std::function<void()> PeerStreams::hold(const QString& path) {
    const auto stream = m_state->streams.value(path);
    if (!stream)
        return {};
    ++stream->holders;
    return m_state->releaser(path, stream, m_state);
}

// Built without the random path or URL, so reopening the same file gives the same key: device
// "abc", path "/Music/a.mp3" and size 1000 make "p:abc:/Music/a.mp3|1000". A changed size makes a
// new key.
std::optional<QString> PeerStreams::resumeKey(const QString& path) const {
    const auto stream = m_state->streams.value(path);
    if (!stream)
        return std::nullopt;
    return QStringLiteral("p:") + stream->deviceKey + QLatin1Char(':') + stream->remotePath + QLatin1Char('|') +
           QString::number(stream->size);
}

} // namespace parvolan
