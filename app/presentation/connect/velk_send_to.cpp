/*
 * Offers the devices that files can be sent to, sends the chosen paths and reports the outcome in
 * toasts. Hub and discovery signals lead to refresh(), which splits the hub's targets into
 * connected and nearby rows for QML. Actions receive an id and look it up in the current targets,
 * not in the rows, so a device that has left is simply not found. The sending coroutine works on
 * copies of the target and paths and uses no member of the model; it pairs first when the target
 * is only nearby.
 */
#include "app/presentation/connect/velk_send_to.h"

#include "app/core/async/detached.h"
#include "app/core/fs/config_service.h"
#include "app/presentation/context/app_context.h"
#include "app/services/hub/connected_viewer_service.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/peer/common/peer_error_text.h"
#include "app/services/peer/common/peer_errors.h"
#include "app/services/peer/discovery/peer_discovery.h"

#include <QFileInfo>

namespace parvolan {

namespace {

const QString kTag = QStringLiteral("VelkSendTo");

using Tone = VelkToasts::Tone;

// A device's name inside a sentence: isolated, so its own writing direction never reorders
// the words around it.
QString isolated(const QString& name) {
    return QChar(0x2068) + name + QChar(0x2069);
}

std::optional<SendTarget> targetWithId(const QList<SendTarget>& targets, const QString& id) {
    for (const SendTarget& target : targets) {
        if (target.id == id)
            return target;
    }
    return std::nullopt;
}

// After pairing with a nearby device: its connected entry, found by its id or by the client
// the pairing made.
std::optional<SendTarget> connectedEntry(const QList<SendTarget>& targets, const SendTarget& chosen,
                                         const std::shared_ptr<SecurePeerClient>& client) {
    for (const SendTarget& target : targets) {
        if (!target.connected)
            continue;
        // The entry may carry another id once connected, so sharing the client made by the pairing
        // counts as a match too.
        if (target.id == chosen.id || (client && target.device && target.device->client == client))
            return target;
    }
    return std::nullopt;
}

// Pairs with a device only heard nearby; the client, or null when the pairing did not end
// with one.
Task<std::shared_ptr<SecurePeerClient>> pairWith(QPointer<ConnectedViewerService> hub, NearbyTarget nearby) {
    NearbyPairing pairing = hub->connectNearby(std::move(nearby));
    // Whatever the wait throws becomes a log line and a null client, which leaves sendTo a single
    // case to test.
    try {
        auto waiting = pairing.result.future();
        co_return co_await std::move(waiting);
    } catch (const std::exception& e) {
        LoggingService::info(QStringLiteral("Pairing to send files ended without a device: ") +
                                 QString::fromUtf8(e.what()),
                             kTag);
    } catch (...) {
        LoggingService::info(QStringLiteral("Pairing to send files ended without a device"), kTag);
    }
    co_return std::shared_ptr<SecurePeerClient>();
}

} // namespace

VelkSendToModel::VelkSendToModel(QObject* parent)
    : VelkSendToModel(ConnectedViewerService::instance(), *AppContext::current().toasts, parent) {}

VelkSendToModel::VelkSendToModel(ConnectedViewerService* hub, VelkToasts& toasts, QObject* parent)
    : QObject(parent)
    , m_hub(hub)
    , m_toasts(toasts) {
    // Without a hub there is nothing to listen to, and targets() returns an empty list.
    if (!hub)
        return;
    // Devices come and go while the sheet is open.
    connect(hub, &ConnectedViewerService::revisionChanged, this, &VelkSendToModel::refresh);
    connect(&hub->discovery(), &PeerDiscovery::peersChanged, this, &VelkSendToModel::refresh);
    refresh();
}

void VelkSendToModel::refresh() {
    const QList<SendTarget> all = targets();
    QVariantList connected = rowsOf(connectedSection(all));
    QVariantList nearby = rowsOf(nearbySection(all));
    // The signals can fire without any visible difference, so changed is emitted only when a row
    // or the empty state differs.
    if (connected == m_connected && nearby == m_nearby && m_empty == all.isEmpty())
        return;
    m_connected = std::move(connected);
    m_nearby = std::move(nearby);
    m_empty = all.isEmpty();
    emit changed();
}

QString VelkSendToModel::sendErrorText(std::exception_ptr error) {
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const PeerFormatException&) {
        // Format failures get this general sentence without asking peerErrorText.
        return QStringLiteral("Something went wrong. Try again.");
    } catch (...) {
        // Worded below.
    }
    return peerErrorText(error);
}

// Maps the result of a send to a toast's text, tone and icon, where a null error means success.
// Throwing the error again lets the handlers pick by type, and whatever they do not name goes to
// sendErrorText with the danger tone.
VelkSendToModel::Outcome VelkSendToModel::outcomeOf(std::exception_ptr error, const QString& device) {
    const QString name = isolated(device);
    if (!error)
        return {QStringLiteral("Sent to ") + name, Tone::Success, {}};
    try {
        std::rethrow_exception(error);
    } catch (const SendPartial& e) {
        // The name is filled in last, so a "%1" inside a device's name is not taken for a
        // placeholder. With 2 saved of 5 offered the text starts "Sent 2 of 5 files to".
        return {QStringLiteral("Sent %1 of %2 files to %3").arg(e.saved()).arg(e.offered()).arg(name), Tone::Warning, {}};
    } catch (const SendStopped&) {
        return {QStringLiteral("Stopped sending to ") + name, Tone::Neutral, QStringLiteral("\u25A0")};
    } catch (const SendUnanswered&) {
        return {name + QStringLiteral(" did not answer"), Tone::Warning, {}};
    } catch (const InboxDeclined&) {
        return {name + QStringLiteral(" said no"), Tone::Warning, {}};
    } catch (const SendNeedsUpdate&) {
        return {QStringLiteral("Update Parvolan on ") + name + QStringLiteral(" first"), Tone::Warning, {}};
    } catch (const SendNotConnected&) {
        return {name + QStringLiteral(" is not connected"), Tone::Warning, {}};
    } catch (...) {
        return {sendErrorText(std::current_exception()), Tone::Danger, {}};
    }
}

// Devices that can receive come first, and each group keeps the order of the input: if A cannot
// receive but B and C can, the result is B, C, A.
QList<SendTarget> VelkSendToModel::connectedSection(const QList<SendTarget>& targets) {
    QList<SendTarget> taking;
    QList<SendTarget> rest;
    for (const SendTarget& target : targets) {
        if (target.connected)
            (target.canReceive ? taking : rest).append(target);
    }
    return taking + rest;
}

QList<SendTarget> VelkSendToModel::nearbySection(const QList<SendTarget>& targets) {
    QList<SendTarget> nearby;
    for (const SendTarget& target : targets) {
        if (!target.connected)
            nearby.append(target);
    }
    return nearby;
}

Task<void> VelkSendToModel::sendTo(QPointer<ConnectedViewerService> hub, SendTarget target, QStringList paths,
                                   VelkToasts& toasts) {
    if (!hub)
        co_return;
    if (!target.connected) {
        // A target that is neither connected nor heard nearby gives nothing to pair with, so the
        // call ends silently.
        if (!target.nearby)
            co_return;
        // The hub can be destroyed while this waits; the QPointer then turns null, which is why it
        // is tested again below.
        std::shared_ptr<SecurePeerClient> client = co_await pairWith(hub, *target.nearby);
        // The owner called the pairing off, or the hub went away meanwhile: nothing to say.
        if (!client || !hub)
            co_return;
        // The chosen target describes the device before pairing, so it is exchanged for the
        // connected entry. If none matches, the original goes on to the hub's send.
        if (const auto entry = connectedEntry(hub->sendTargets(), target, client))
            target = *entry;
    }
    // Read after the exchange, so the toasts carry the name of the entry that is really used.
    const QString name = target.name;
    toasts.show(QStringLiteral("Asking ") + isolated(name), Tone::Neutral, VelkToasts::kDefaultDurationMs,
                QStringLiteral("\u2197"));
    std::exception_ptr failure;
    // Covers both starting the send and waiting for it, so an error from either ends in the
    // closing toast.
    try {
        auto sending = hub->send(target, paths);
        co_await std::move(sending);
    } catch (...) {
        failure = std::current_exception();
        LoggingService::info(QStringLiteral("Sending to a device failed: ") + LogError(failure).text, kTag);
    }
    const Outcome outcome = outcomeOf(failure, name);
    toasts.show(outcome.text, outcome.tone, VelkToasts::kDefaultDurationMs, outcome.icon);
}

void VelkSendToModel::setPaths(const QStringList& paths) {
    if (paths == m_paths)
        return;
    m_paths = paths;
    emit pathsChanged();
}

QString VelkSendToModel::title() const {
    // Zero takes the plural form, "Send 0 files".
    return m_paths.size() == 1 ? QStringLiteral("Send 1 file") : QStringLiteral("Send %1 files").arg(m_paths.size());
}

QString VelkSendToModel::fileName() const {
    // Empty unless there is exactly one path, since a single name could not stand for several
    // files.
    return m_paths.size() == 1 ? QFileInfo(m_paths.first()).fileName() : QString();
}

QList<SendTarget> VelkSendToModel::targets() const {
    return m_hub ? m_hub->sendTargets() : QList<SendTarget>{};
}

QVariantList VelkSendToModel::rowsOf(const QList<SendTarget>& targets) const {
    QVariantList rows;
    for (const SendTarget& target : targets) {
        QString status = target.connected ? QStringLiteral("Connected") : QStringLiteral("Nearby");
        QString tone = target.connected ? QStringLiteral("success") : QStringLiteral("accentText");
        // Overrides the wording for connected and nearby devices alike; the connected field in the
        // row still tells the true link state.
        if (!target.canReceive) {
            status = QStringLiteral("Needs update");
            tone = QStringLiteral("textTertiary");
        }
        rows << QVariantMap{
            {QStringLiteral("id"), target.id},
            {QStringLiteral("name"), target.name},
            {QStringLiteral("computer"), target.kind == VelkDeviceKind::computer},
            {QStringLiteral("canReceive"), target.canReceive},
            {QStringLiteral("connected"), target.connected},
            {QStringLiteral("status"), status},
            {QStringLiteral("statusTone"), tone},
        };
    }
    return rows;
}

QString VelkSendToModel::storageRoot() const {
    // The hub's own root is preferred; the configuration's base path serves when there is no hub
    // or it has no root.
    if (m_hub) {
        if (const auto root = m_hub->root())
            return *root;
    }
    return ConfigService::basePath();
}

// True only for a device that is still listed and can receive. An unknown id is refused silently,
// while a device that cannot receive also gets a toast with the reason.
bool VelkSendToModel::choose(const QString& id) {
    const auto target = targetWithId(targets(), id);
    if (!target)
        return false;
    if (!target->canReceive) {
        m_toasts.show(QStringLiteral("Update Parvolan on %1 to send it files").arg(isolated(target->name)),
                                    Tone::Warning);
        return false;
    }
    return true;
}

void VelkSendToModel::send(const QString& id) {
    const auto target = targetWithId(targets(), id);
    if (!target || m_paths.isEmpty())
        return;
    // The toasts are passed by reference into a detached coroutine, so they must live until the
    // send has ended, even if this model does not.
    startDetached(sendTo(m_hub, *target, m_paths, m_toasts), kTag);
}

// Gives the details of a device that still needs pairing, under the same keys that
// VelkPairingModel::beginNearby reads. The map is empty when the id is unknown, the device is
// already connected or it has no nearby details.
QVariantMap VelkSendToModel::pairingTarget(const QString& id) const {
    const auto target = targetWithId(targets(), id);
    if (!target || target->connected || !target->nearby)
        return {};
    const NearbyTarget& nearby = *target->nearby;
    return {{QStringLiteral("name"), nearby.name},
            {QStringLiteral("address"), nearby.address},
            {QStringLiteral("fingerprint"), nearby.fingerprint},
            {QStringLiteral("port"), nearby.port},
            {QStringLiteral("id"), nearby.id}};
}

// Sends to the device that has just been paired. The caller's map may identify it by id or by
// fingerprint, so the targets are read afresh and the first connected match is used.
void VelkSendToModel::sendPaired(const QVariantMap& paired) {
    const QString id = paired.value(QStringLiteral("id")).toString();
    const QString fingerprint = paired.value(QStringLiteral("fingerprint")).toString();
    if (m_paths.isEmpty())
        return;
    for (const SendTarget& target : targets()) {
        if (!target.connected)
            continue;
        // An empty fingerprint must not match here, or a client that reports none would be taken
        // for the paired device.
        const bool sameClient = target.device && target.device->client && !fingerprint.isEmpty() &&
                                target.device->client->fingerprint() == fingerprint;
        if ((!id.isEmpty() && target.id == id) || target.id == QStringLiteral("fp:") + fingerprint || sameClient) {
            startDetached(sendTo(m_hub, target, m_paths, m_toasts), kTag);
            return;
        }
    }
    // Connected a moment ago and gone again: the send cannot start.
    LoggingService::info(QStringLiteral("The paired device left before the send began"), kTag);
    // Builds the same outcome that a failed send would give, without starting one: the name
    // followed by " is not connected".
    const Outcome outcome =
        outcomeOf(std::make_exception_ptr(SendNotConnected()), paired.value(QStringLiteral("name")).toString());
    m_toasts.show(outcome.text, outcome.tone, VelkToasts::kDefaultDurationMs, outcome.icon);
}

void VelkSendToModel::shareElsewhere(const QStringList& paths) {
    LoggingService::info(QStringLiteral("No share facility for %1 files on this desktop").arg(paths.size()), kTag);
    m_toasts.show(QStringLiteral("Couldn't share. Try again."), Tone::Danger);
}

} // namespace parvolan
