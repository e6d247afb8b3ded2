#pragma once

#include "app/core/async/task.h"
#include "app/services/peer/common/message_channel.h"
#include "app/services/sound_engine/sound_model.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <stdexcept>

namespace parvolan {

// A device the engine cannot open a sound channel to; the words are never shown, the engine
// says it could not reach the device.
class SoundPeerUnreachable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The connected devices as the sound engine sees them: which of them take sound, and a way to
// open a sound channel to one. `changed` whenever the list may have changed.
class SoundPeers : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~SoundPeers() override = default;

    // The connected devices that announce sound and have an id, in the hub's order; their
    // capability words are left empty: only a link knows them.
    virtual QList<AudioPeer> list() const = 0;
    // A channel to the device under `key`; null when the device was asked to dial back and its
    // channel will come in on its own. SoundPeerUnreachable when neither can be done.
    virtual Task<std::shared_ptr<MessageChannel>> open(QString key) = 0;

signals:
    void changed();
};

} // namespace parvolan
