#include "app/services/remote_files/remote_device_clipboard.h"

#include "app/services/peer/features/files/peer_clip.h"
#include "app/services/remote_files/remote_paste.h"

namespace parvolan {

RemoteDeviceClipboard::RemoteDeviceClipboard(PeerClipSlot* slot, std::function<RemotePasteOptions()> options)
    : m_slot(slot)
    , m_options(std::move(options)) {}

bool RemoteDeviceClipboard::holds() const {
    return m_slot && m_slot->clip().has_value();
}

std::optional<qint64> RemoteDeviceClipboard::stamp() const {
    return holds() ? m_slot->clip()->stamp : std::nullopt;
}

Task<std::optional<QStringList>> RemoteDeviceClipboard::pull(QString folder, bool move) {
    if (!holds())
        co_return std::nullopt;
    PeerClip clip = *m_slot->clip();
    const bool once = clip.move || move;
    clip.move = once;
    // The slot may hold another clip by the time the pull ends: only this one is let go of.
    const QPointer<PeerClipSlot> slot = m_slot;
    const QDateTime copiedAt = clip.at;
    RemotePasteOptions options = m_options ? m_options() : RemotePasteOptions{};
    // The copy for Files already fetches these items: the paste takes its copies, one fetch in all.
    if (!once) {
        const StagedPaste staged = co_await pasteStagedCopies(clip, folder, options);
        if (staged.taken)
            co_return staged.made;
    }
    const std::optional<QStringList> made = co_await pullPeerClip(clip, std::move(folder), false, std::move(options));
    if (once && slot && slot->clip() && slot->clip()->at == copiedAt && slot->clip()->client == clip.client)
        slot->set(std::nullopt);
    co_return made;
}

void RemoteDeviceClipboard::clear() {
    if (m_slot && m_slot->clip())
        m_slot->set(std::nullopt);
}

} // namespace parvolan
