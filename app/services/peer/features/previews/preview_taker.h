#pragma once

#include "app/core/async/task.h"
#include "app/services/peer/features/previews/preview_feature.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace parvolan {

class SecurePeerClient;

struct PreviewTakerOptions {
    // A sender that waits for the open gives up after this; older events are dropped.
    std::chrono::milliseconds senderWait{120'000};
    std::chrono::milliseconds openWait{30'000}; // for the viewer to come up
    std::chrono::milliseconds ownerWait{60'000}; // for the owner's yes
    std::function<QDateTime()> now;             // empty: the system clock
};

// What the taker works with, handed over when it is made and fixed from then on.
struct PreviewTakerDeps {
    // The name the hub shows for a client it still holds; none once the hub let it go.
    std::function<std::optional<QString>(const SecurePeerClient*)> nameOf;
    // Where the owner is asked; null, or nobody showing such questions: no.
    std::shared_ptr<OwnerDesk> owner;
    // Shows the received file in the viewer; unset: nothing is shown.
    std::function<PreviewLaunch(QString file, QJsonObject playback)> showPreview;
};

// Files a device this one joined wants to show in this device's viewer, taken from the events
// polled from it: one at a time, in arrival order, each after the owner's yes; the copy lives
// in this user's private temporary folder until the viewer closes it.
class PreviewTaker : public std::enable_shared_from_this<PreviewTaker> {
public:
    using Options = PreviewTakerOptions;
    using Deps = PreviewTakerDeps;
    // Events waiting from one device at most; more are turned down.
    static constexpr int kQueueLimit = 4;

    explicit PreviewTaker(Options options = {}, Deps deps = {});

    // Takes a viewer event polled from `client`.
    void take(std::shared_ptr<SecurePeerClient> client, QJsonObject event);

private:
    struct Entry {
        QDateTime at;
        std::shared_ptr<SecurePeerClient> client;
        QJsonObject event;
    };
    using Self = std::shared_ptr<PreviewTaker>;
    static Task<void> showAll(Self self);
    static Task<void> receive(Self self, Entry entry);
    static Task<void> turnDown(std::shared_ptr<SecurePeerClient> client, QJsonObject event);
    QDateTime now() const;
    bool stillHeld(const SecurePeerClient* client) const { return m_deps.nameOf && m_deps.nameOf(client).has_value(); }

    const Options m_options;
    const Deps m_deps;
    QList<Entry> m_queue;
    bool m_showing = false;
};

} // namespace parvolan
