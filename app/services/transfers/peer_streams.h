#pragma once

#include "app/core/async/task.h"
#include "app/services/transfers/peer_stream_proxy.h"

#include <QHash>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace parvolan {

// What a stream needs of a connected device's client.
struct RemoteStreamDevice {
    const void* client = nullptr; // the client object: its streams end together
    QString peerId;               // the device id it announced at pairing; may be empty
    QString fingerprint;
    RemoteRangeReader read;
    std::function<bool()> isClosed;
    // Calls `ended` once when the client's connection ends.
    std::function<void(std::function<void()> ended)> whenClosed;
};

// One file of a device's listing, as far as streaming it goes.
struct RemoteStreamEntry {
    QString path;
    QString name;
    qint64 size = 0;
};

// The opener's hold on a stream; released once, by `release` or when the device goes.
class PeerStream {
public:
    const QString& path() const { return m_path; }
    void release() const;

private:
    friend class PeerStreams;
    QString m_path;
    std::shared_ptr<std::function<void()>> m_release;
};

// Opened remote files: each has a local-looking path (its extension tells viewers the kind,
// nothing is written there), a loopback URL from the stream proxy and a count of holders.
// Interface thread only.
class PeerStreams {
public:
    // This user's private temporary folder; runs in a worker, may throw.
    using TempFolder = std::function<QString()>;

    PeerStreams(PeerStreamProxy& proxy, TempFolder tempFolder);
    ~PeerStreams();
    PeerStreams(const PeerStreams&) = delete;
    PeerStreams& operator=(const PeerStreams&) = delete;


    // Throws FileSystemException "This connection ended" for a client that is (or becomes) closed,
    // and the name check's refusal for a name no file can have.
    Task<PeerStream> open(RemoteStreamDevice device, RemoteStreamEntry entry);
    std::optional<QUrl> uriFor(const QString& path) const;
    bool isStream(const QString& path) const;
    // Adds a holder; empty when there is no such stream. Its first call lets go, later calls do nothing.
    std::function<void()> hold(const QString& path);
    // "p:<device>:<path on the device>|<size>", the device being its id or "fp:" and its fingerprint.
    std::optional<QString> resumeKey(const QString& path) const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace parvolan
