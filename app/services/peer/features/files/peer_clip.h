#pragma once

#include "app/services/peer/client/remote_files.h"
#include "toolkit/completer.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace parvolan {

class SecurePeerClient;

// The copy for Files made of a clip's items: fetched once into this user's cache, so that a
// paste here takes those copies instead of fetching the items again. One copy and paste then
// fetches once and leaves one history row on each device.
struct StagedCopies {
    // The local copies in the clip's order once they are whole; nothing when the copy failed or
    // a newer copy took over.
    toolkit::Completer<std::optional<QStringList>> done;
    // Told how far the copy has come while it is under way, for a paste that waits for it.
    std::function<void(qint64 got, qint64 total)> onProgress;
};

// Items copied on another device's page, waiting to be pasted here or into a third device.
struct PeerClip {
    std::shared_ptr<SecurePeerClient> client; // the device the items are on
    QString deviceName;
    QList<RemoteEntry> entries;
    bool move = false;
    // The clipboard's change count when these items went on it; while the clipboard still
    // shows it, a paste takes the device's items rather than whatever files it holds.
    std::optional<qint64> stamp;
    QDateTime at = QDateTime::currentDateTimeUtc();
    // The copy for Files of these items, when one was started.
    std::shared_ptr<StagedCopies> staged = nullptr;

    PeerClip withStamp(std::optional<qint64> newStamp) const {
        PeerClip copy = *this;
        copy.stamp = newStamp;
        return copy;
    }
};

// The hub's one clip, or none; its users read, set and clear it and hear every change.
class PeerClipSlot : public QObject {
    Q_OBJECT
public:
    const std::optional<PeerClip>& clip() const { return m_clip; }
    void set(std::optional<PeerClip> clip) {
        m_clip = std::move(clip);
        emit changed();
    }

signals:
    void changed();

private:
    std::optional<PeerClip> m_clip;
};

} // namespace parvolan
