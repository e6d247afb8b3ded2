#pragma once

#include "app/services/peer/client/remote_files.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace parvolan {

class SecurePeerClient;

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
