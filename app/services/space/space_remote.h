#pragma once

#include "app/core/async/task.h"
#include "app/services/peer/common/peer_session.h"
#include "app/services/space/space_service.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QPointer>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace parvolan {

struct SpaceRemoteOptions {
    SpaceServiceOptions::Clock clock = {};
    // How long the asking side waits between two looks at a running remote scan.
    std::chrono::milliseconds poll{700};
};

// Disk space over the peer link, both ways. The serving side answers "/space/<op>" from this
// computer's space service; the asking side builds, for a connected device, a space service whose
// plan, storage figures, scan and cleaning are requests to that device, so the pages work the
// same on both. Paths travel relative to the serving device's home folder ("/Downloads/a.zip");
// paths outside it travel unchanged, and the asking side sends them back as they came.
class SpaceRemote {
public:
    // One request to the device: "/space/<op>", GET without a body and POST with one; gives the
    // answer's data member.
    using Ask = std::function<Task<QJsonValue>(QString op, std::optional<QJsonObject> body)>;

    using OverOptions = SpaceRemoteOptions;

    // --- serving side -------------------------------------------------------------------
    // Answers one request of a paired device. Only a device with full access to the whole
    // device may look or clean: the route checks it first, and this checks it again so that no
    // other road to the service forgets it. Failures are PeerRequestException with their status.
    static Task<QJsonValue> answer(QPointer<SpaceService> service, QString root, PeerSession session, QString op,
                                   QJsonObject body, bool post);
    static Task<QJsonValue> serve(QPointer<SpaceService> service, QString root, QString op, QJsonObject body, bool post);

    static QString wirePath(const QString& path, const QString& root);
    // `root` empty: paths as they are.
    static QJsonObject stateOf(const SpaceService& service, const QString& root);
    static QJsonObject findingToJson(const SpaceFinding& finding, const QString& root);
    static QJsonObject itemToJson(const SpaceItem& item, const QString& root);
    static QJsonValue storageToJson(const std::optional<SpaceStorage>& storage);

    // --- asking side ----------------------------------------------------------------------
    static std::optional<SpaceFinding> findingFromJson(const QJsonValue& value);
    static std::optional<SpaceStorage> storageFromJson(const QJsonValue& value);
    // Whether the device offers space and this device may change things there.
    static bool canClean(const QSet<QString>& features, PeerPermission permission);
    // A space service of the device named `name`, every question going through `ask`.
    static std::unique_ptr<SpaceService> over(QString name, Ask ask, OverOptions options = {});
};

// The remote space service of each connected device, made on first use and kept as long as the
// device's client object lives (the key is that object).
class SpaceRemotes {
public:
    std::shared_ptr<SpaceService> of(const std::shared_ptr<const void>& client, const QString& name,
                                     const SpaceRemote::Ask& ask);

private:
    std::map<std::weak_ptr<const void>, std::shared_ptr<SpaceService>, std::owner_less<std::weak_ptr<const void>>>
        m_services;
};

} // namespace parvolan
