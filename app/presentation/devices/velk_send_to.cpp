/*
 * Keeps the list of devices that files can go to and carries out a send to one of them. Each
 * change signal from the links leads to refresh, which reads the targets again, splits them into
 * connected and nearby rows and emits only on a difference. The checks on an id work on a freshly
 * read list, not on the stored rows. Whether a device can receive is tested in choose alone, so
 * that call belongs before send. Both send and sendPaired end in sendTo, a static coroutine that
 * works on its own copies and so does not depend on the model.
 */
#include "app/presentation/devices/velk_send_to.h"

#include "app/presentation/theme/velk_icons.h"

#include "app/core/async/detached.h"
#include "app/core/fs/config_service.h"
#include "app/core/log/logging_service.h"
#include "app/presentation/connect_kit/velk_link_error_text.h"
#include "app/presentation/devices/devices_context.h"
#include "app/presentation/devices/velk_nearby_model.h"

#include <QFileInfo>

namespace parvolan {

namespace {

const QString kVelkSendToTag = QStringLiteral("VelkSendTo");

using Tone = VelkToasts::Tone;

// A device's name inside a sentence: isolated, so its own writing direction never reorders
// the words around it.
QString isolated(const QString& name) {
    return QChar(0x2068) + name + QChar(0x2069);
}

// Empty when no target has the id, which also covers a device that left after its row was drawn.
std::optional<SendChoice> targetWithId(const QList<SendChoice>& targets, const QString& id) {
    for (const SendChoice& target : targets) {
        if (target.id == id)
            return target;
    }
    return std::nullopt;
}

// After pairing with a nearby device: its connected entry, found by its id or by the link the
// pairing made.
std::optional<SendChoice> connectedEntry(const QList<SendChoice>& targets, const SendChoice& chosen,
                                         const QString& fingerprint) {
    // Unconnected entries are skipped first, since the nearby entry that was chosen has the same
    // id and would match. An empty fingerprint is not compared: it would equal that of another
    // entry without one.
    for (const SendChoice& target : targets) {
        if (!target.connected)
            continue;
        if (target.id == chosen.id || (!fingerprint.isEmpty() && target.fingerprint == fingerprint))
            return target;
    }
    return std::nullopt;
}

} // namespace

// The toast pointer is dereferenced here, so the context must hold a toast slot before this
// constructor runs. The links may be null.
VelkSendToModel::VelkSendToModel(QObject* parent)
    : VelkSendToModel(DevicesContext::current().links, *DevicesContext::current().toasts, parent) {}

VelkSendToModel::VelkSendToModel(DeviceLinks* links, VelkToasts& toasts, QObject* parent)
    : QObject(parent)
    , m_links(links)
    , m_toasts(toasts) {
    // Without links the model stays as initialised: no rows, and empty is true.
    if (!links)
        return;
    // Devices come and go while the sheet is open.
    connect(links, &DeviceLinks::changed, this, &VelkSendToModel::refresh);
    connect(links, &DeviceLinks::heardChanged, this, &VelkSendToModel::refresh);
    refresh();
}

void VelkSendToModel::refresh() {
    const QList<SendChoice> all = targets();
    QVariantList connected = rowsOf(connectedSection(all));
    QVariantList nearby = rowsOf(nearbySection(all));
    // The rows are compared, not the targets. A target whose fingerprint alone changed gives equal
    // rows, because rowsOf leaves that field out, and nothing is emitted.
    if (connected == m_connected && nearby == m_nearby && m_empty == all.isEmpty())
        return;
    m_connected = std::move(connected);
    m_nearby = std::move(nearby);
    m_empty = all.isEmpty();
    emit changed();
}

VelkSendToModel::Outcome VelkSendToModel::outcomeOf(const std::optional<LinkError>& error, const QString& device) {
    const QString name = isolated(device);
    if (!error)
        return {QStringLiteral("Sent to ") + name, Tone::Success, {}};
    switch (error->reason) {
    case LinkFailure::partial:
        // The name is filled in last, so a percent sign and digit inside it are not taken for a
        // placeholder. With 3 saved of 5 offered the text begins "Sent 3 of 5 files to".
        return {QStringLiteral("Sent %1 of %2 files to %3").arg(error->saved).arg(error->offered).arg(name),
                Tone::Warning, {}};
    case LinkFailure::stopped:
        return {QStringLiteral("Stopped sending to ") + name, Tone::Neutral, icons::stop};
    case LinkFailure::unanswered:
        return {name + QStringLiteral(" did not answer"), Tone::Warning, {}};
    case LinkFailure::declined:
        return {name + QStringLiteral(" said no"), Tone::Warning, {}};
    case LinkFailure::needsUpdate:
        return {QStringLiteral("Update Parvolan on ") + name + QStringLiteral(" first"), Tone::Warning, {}};
    case LinkFailure::notConnected:
        return {name + QStringLiteral(" is not connected"), Tone::Warning, {}};
    // Reasons without a case of their own take their wording from the error itself, and the device
    // name is not added.
    default:
        return {velkLinkErrorText(*error), Tone::Danger, {}};
    }
}

QList<SendChoice> VelkSendToModel::connectedSection(const QList<SendChoice>& targets) {
    QList<SendChoice> taking;
    QList<SendChoice> rest;
    for (const SendChoice& target : targets) {
        // The conditional yields a reference to one of the two lists, so append changes that list.
        // Order within each is kept: A (cannot receive), B, C becomes B, C, A.
        if (target.connected)
            (target.canReceive ? taking : rest).append(target);
    }
    return taking + rest;
}

QList<SendChoice> VelkSendToModel::nearbySection(const QList<SendChoice>& targets) {
    QList<SendChoice> nearby;
    for (const SendChoice& target : targets) {
        if (!target.connected)
            nearby.append(target);
    }
    return nearby;
}

// The parameters held by value live in the coroutine and stay valid after the caller returns. The
// toast slot is only a reference and must outlive the send. The QPointer turns null when the links
// are destroyed, so it is tested again after the pairing wait.
Task<void> VelkSendToModel::sendTo(QPointer<DeviceLinks> links, SendChoice target, QStringList paths,
                                   VelkToasts& toasts) {
    if (!links)
        co_return;
    if (!target.connected) {
        if (!target.nearby)
            co_return;
        const DevicePairing pairing = links->pair(*target.nearby);
        auto waiting = pairing.result.future();
        const PairingOutcome paired = co_await std::move(waiting);
        // The owner called the pairing off, it failed, or the links went away meanwhile: nothing
        // to say.
        if (paired.failure || !links) {
            LoggingService::info(QStringLiteral("Pairing to send files ended without a device"),
                                 kVelkSendToTag);
            co_return;
        }
        // The target list is read anew because pairing changes it: the connected entry may carry
        // another id than the nearby one, and the send below goes by id.
        if (const auto entry = connectedEntry(links->sendTargets(), target, paired.fingerprint))
            target = *entry;
    }
    // Taken after pairing, so the asking toast and the final one both use the name of the entry
    // that is sent to.
    const QString name = target.name;
    toasts.show(QStringLiteral("Asking ") + isolated(name), Tone::Neutral, VelkToasts::kDefaultDurationMs,
                icons::link);
    auto sending = links->send(target.id, paths);
    // Past this wait only the name and the toast slot are used. Code added below that touches the
    // links needs its own null test.
    const std::optional<LinkError> failure = co_await std::move(sending);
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
    return m_paths.size() == 1 ? QStringLiteral("Send 1 file") : QStringLiteral("Send %1 files").arg(m_paths.size());
}

QString VelkSendToModel::fileName() const {
    return m_paths.size() == 1 ? QFileInfo(m_paths.first()).fileName() : QString();
}

QList<SendChoice> VelkSendToModel::targets() const {
    return m_links ? m_links->sendTargets() : QList<SendChoice>{};
}

QVariantList VelkSendToModel::rowsOf(const QList<SendChoice>& targets) const {
    QVariantList rows;
    for (const SendChoice& target : targets) {
        // Not being able to receive overrides both states: a connected device that needs an update
        // stays in the connected section but reads "Needs update".
        QString status = target.connected ? QStringLiteral("Connected") : QStringLiteral("Nearby");
        QString tone = target.connected ? QStringLiteral("success") : QStringLiteral("accentText");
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
    // The links' root wins when they exist and have one; otherwise the configured base path is
    // used.
    if (m_links) {
        if (const auto root = m_links->root())
            return *root;
    }
    return ConfigService::basePath();
}

// An unknown id returns false without a toast; a known device that cannot receive returns false
// with one.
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
    // The links pointer, target and paths are copied into the coroutine, so changing the paths
    // afterwards does not affect a send under way.
    startDetached(sendTo(m_links, *target, m_paths, m_toasts), kVelkSendToTag);
}

QVariantMap VelkSendToModel::pairingTarget(const QString& id) const {
    const auto target = targetWithId(targets(), id);
    // An unknown id, a connected device and an entry without nearby data all give the empty map.
    if (!target || target->connected || !target->nearby)
        return {};
    return VelkNearbyModel::targetOf(*target->nearby);
}

void VelkSendToModel::sendPaired(const QVariantMap& paired) {
    const QString id = paired.value(QStringLiteral("id")).toString();
    const QString fingerprint = paired.value(QStringLiteral("fingerprint")).toString();
    if (m_paths.isEmpty())
        return;
    for (const SendChoice& target : targets()) {
        if (!target.connected)
            continue;
        const bool sameLink = !fingerprint.isEmpty() && target.fingerprint == fingerprint;
        // Three ways to recognise the device: the same id, an id made from the fingerprint
        // ("fp:ab12" for "ab12"), or the same fingerprint. Only connected entries get here, so
        // sendTo skips its pairing step.
        if ((!id.isEmpty() && target.id == id) || target.id == QStringLiteral("fp:") + fingerprint || sameLink) {
            startDetached(sendTo(m_links, target, m_paths, m_toasts), kVelkSendToTag);
            return;
        }
    }
    // Connected a moment ago and gone again: the send cannot start.
    LoggingService::info(QStringLiteral("The paired device left before the send began"), kVelkSendToTag);
    // Goes through outcomeOf so that this ending reads the same as a notConnected failure reported
    // by sendTo.
    const Outcome outcome =
        outcomeOf(LinkError{LinkFailure::notConnected}, paired.value(QStringLiteral("name")).toString());
    m_toasts.show(outcome.text, outcome.tone, VelkToasts::kDefaultDurationMs, outcome.icon);
}

void VelkSendToModel::shareElsewhere(const QStringList& paths) {
    LoggingService::info(QStringLiteral("No share facility for %1 files on this desktop").arg(paths.size()),
                         kVelkSendToTag);
    m_toasts.show(QStringLiteral("Couldn't share. Try again."), Tone::Danger);
}

} // namespace parvolan
