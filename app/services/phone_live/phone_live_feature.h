#pragma once

#include "app/services/live/live_feature.h"

#include <QJsonObject>
#include <QPointer>

#include <functional>
#include <optional>

namespace parvolan {

class NoticeHub;

// The phone link as a live feature: a device linked for notices offers "Notifications" (when
// its link says it can send them) and, for a phone whose own pages this computer can reach,
// "Messages" and "Calls"; a click opens the page. Nothing of it runs on its own, so it names no
// live device and has nothing to stop.
class PhoneLiveFeature final : public LiveFeature {
    Q_OBJECT
public:
    struct Links {
        // The notice link's key of the device the device pages name by `pageId`; none when none.
        std::function<std::optional<QString>(const QString& pageId)> keyOf;
        // Whether the phone linked under `key` has a remote (its messages and calls can be reached).
        std::function<bool(const QString& key)> reachable;
        // Opens the device's notifications, messages or calls page.
        std::function<void(DeviceAbility page, const QString& key, const QString& name)> open;
    };

    // Without `open` no tile is offered: nothing could open.
    PhoneLiveFeature(NoticeHub& hub, Links links, QObject* parent = nullptr);

    QList<LiveAbility> abilities(const QString& device, const QString& kind) const override;
    void act(DeviceAbility ability, const QString& device, const QString& name) override;
    QList<LiveDevice> liveDevices() const override { return {}; }
    Task<void> stopAll() override { co_return; }

    // The tiles of a link's hello, its notice count and its current call (none: no call);
    // `reachable` as for `Links`; `word` names the device in the texts ("phone", "computer").
    struct Said {
        QJsonObject hello;
        int notices = 0;
        std::optional<QString> callState;
        QString caller;
        bool reachable = false;
    };
    static QList<LiveAbility> tilesOf(const Said& said, const QString& word);

private:
    QPointer<NoticeHub> m_hub;
    Links m_links;
};

} // namespace parvolan
