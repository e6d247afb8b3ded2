#pragma once

#include "app/services/files/device_clipboard.h"
#include "app/services/remote_files/remote_paste.h"

#include <QPointer>

#include <functional>

namespace parvolan {

class PeerClipSlot;

// The connected devices' one clip as a local page's paste takes it: its items are pulled into
// the local folder as one transfer job, and a cut is let go of once pasted.
class RemoteDeviceClipboard : public DeviceClipboard {
public:
    // `options` gives the pulls' transfer list and waits at the time of each paste.
    RemoteDeviceClipboard(PeerClipSlot* slot, std::function<RemotePasteOptions()> options);

    bool holds() const override;
    std::optional<qint64> stamp() const override;
    Task<std::optional<QStringList>> pull(QString folder, bool move) override;
    void clear() override;

private:
    QPointer<PeerClipSlot> m_slot;
    std::function<RemotePasteOptions()> m_options;
};

} // namespace parvolan
