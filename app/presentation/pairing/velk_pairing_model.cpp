/*
 * Runs one pairing attempt at a time for the sheet, either with a nearby device or through an
 * invitation. Both begin calls store what to pair with and go through start, which asks the hooks
 * for a pairing and launches coroutines that wait for its check code and its result. The
 * generation number ties those coroutines to their attempt: abandon raises it, so whatever an
 * older attempt reports is dropped. A result ends in fail or in the connected stage, where a timer
 * emits finished after a short pause.
 */
#include "app/presentation/pairing/velk_pairing_model.h"

#include "app/core/async/detached.h"
#include "app/core/log/logging_service.h"
#include "app/presentation/connect_kit/velk_link_error_text.h"
#include "app/presentation/pairing/pairing_context.h"
#include "app/services/connect/device_uses.h"

namespace parvolan {

namespace {

const QString kVelkPairingModelTag = QStringLiteral("VelkPairing");

// A name from another device inside a sentence keeps its own writing direction to itself.
QString isolatedName(const QString& name) {
    // U+2068 opens a first-strong isolate and U+2069 closes it, so a right-to-left name cannot
    // reorder the English words around it.
    return QChar(0x2068) + name + QChar(0x2069);
}

// The result is completed before anyone waits on it, so a run without links fails through the same
// await path as a real attempt.
DevicePairing failedAtOnce() {
    DevicePairing pairing;
    pairing.result.complete(PairingOutcome{LinkError{}, {}, std::nullopt});
    return pairing;
}

// Over the run's device links and device uses; without links every pairing fails at once.
VelkPairingHooks linkHooks(QPointer<DeviceLinks> links, DeviceUses* uses) {
    // The links are captured as a QPointer and tested on each call, since they may go away before
    // the model does. The device uses are a plain pointer and must outlive the hooks.
    VelkPairingHooks hooks;
    hooks.connectNearby = [links](NearbyTarget target) {
        return links ? links->pair(std::move(target)) : failedAtOnce();
    };
    hooks.connect = [links](QString link) { return links ? links->pairByLink(std::move(link)) : failedAtOnce(); };
    hooks.isOwnCode = [links](const QString& fingerprint) { return links && links->isOwnCode(fingerprint); };
    hooks.grant = [uses](QString deviceId, QSet<QString> granted) {
        return uses->grant(std::move(deviceId), std::move(granted));
    };
    hooks.networkBlocked = [links] { return links && links->networkBlocked(); };
    hooks.reduceMotion = [] { return false; };
    return hooks;
}

} // namespace

VelkPairingModel::VelkPairingModel(QObject* parent)
    : VelkPairingModel(linkHooks(PairingContext::current().links, PairingContext::current().deviceUses),
                       std::make_unique<QtKitTimer>(), parent) {
    // Kept beside the hooks because the network signal and the settings call have no hook of their
    // own.
    m_links = PairingContext::current().links;
    if (m_links)
        connect(m_links, &DeviceLinks::networkChanged, this, &VelkPairingModel::networkChanged);
}

// All three uses start switched on; setUses narrows them before the grant.
VelkPairingModel::VelkPairingModel(VelkPairingHooks hooks, std::unique_ptr<KitTimer> closeTimer, QObject* parent)
    : QObject(parent)
    , m_hooks(std::move(hooks))
    , m_closeTimer(std::move(closeTimer))
    , m_uses{DeviceUses::kSound, DeviceUses::kCamera, DeviceUses::kFiles} {}

// The alive flag drops first, so a coroutine that resumes during or after the cancel in abandon
// returns before it touches the model. Stopping the timer keeps finished from firing on a
// destroyed object.
VelkPairingModel::~VelkPairingModel() {
    *m_alive = false;
    m_closeTimer->stop();
    abandon();
}

QString VelkPairingModel::errorTextFor(const LinkError& error, const QString& name) {
    const QString who = isolatedName(name);
    switch (error.reason) {
    case LinkFailure::refused:
        return who + QStringLiteral(" did not allow the connection.");
    case LinkFailure::hidden:
        return who + QStringLiteral(" is hidden from nearby devices right now.");
    case LinkFailure::expired:
        return QStringLiteral("That request expired. Try again.");
    case LinkFailure::tooManyTries:
        return QStringLiteral("Too many tries. Wait a moment, then try again.");
    // These sentences come from the shared link error text, which gets no device name; the other
    // cases are worded here, most of them around the isolated name.
    case LinkFailure::notALink:
    case LinkFailure::ended:
    case LinkFailure::networkBlocked:
    case LinkFailure::unreachable:
    case LinkFailure::sameId:
    case LinkFailure::said:
        return velkLinkErrorText(error);
    default:
        return QStringLiteral("Couldn't connect to ") + who + QStringLiteral(". Try again.");
    }
}

// Keys missing from the map become empty strings, and a missing port becomes 0. Clearing the
// invitation keeps at most one of m_target and m_invite set, which start, name and toneKey rely
// on.
void VelkPairingModel::beginNearby(const QVariantMap& target) {
    NearbyTarget nearby;
    nearby.name = target.value(QStringLiteral("name")).toString();
    nearby.address = target.value(QStringLiteral("address")).toString();
    nearby.fingerprint = target.value(QStringLiteral("fingerprint")).toString();
    nearby.port = target.value(QStringLiteral("port")).toInt();
    nearby.id = target.value(QStringLiteral("id")).toString();
    m_target = nearby;
    m_invite.reset();
    start();
}

void VelkPairingModel::beginInvite(PeerInviteCode invite) {
    m_invite = std::move(invite);
    m_target.reset();
    // An own code fails here without any request going out, and m_noRetry then makes start return
    // early. With an empty hook the check is skipped.
    if (m_hooks.isOwnCode && m_hooks.isOwnCode(m_invite->fp)) {
        m_stage = Stage::failed;
        m_noRetry = true;
        m_error = OwnDeviceCode::kMessage;
        emit changed();
        return;
    }
    start();
}

// The cases to ignore are sorted out by the guard at the top of start.
void VelkPairingModel::retry() {
    start();
}

void VelkPairingModel::cancel() {
    abandon();
}

void VelkPairingModel::networkChanged() {
    // The stored flag says the last failure was the block; the hook says whether the block still
    // stands. Both are needed, because the signal may also arrive while the network is still
    // blocked.
    if (m_stage == Stage::failed && m_networkBlocked && !m_hooks.networkBlocked())
        start();
}

void VelkPairingModel::openNetworkSettings() {
    if (m_links)
        startDetached(m_links->openNetworkSettings(), kVelkPairingModelTag);
}

QString VelkPairingModel::stageName() const {
    switch (m_stage) {
    case Stage::waiting:
        return QStringLiteral("waiting");
    case Stage::connected:
        return QStringLiteral("connected");
    case Stage::failed:
        return QStringLiteral("failed");
    }
    return {};
}

QString VelkPairingModel::name() const {
    if (m_target)
        return m_target->name;
    if (m_invite)
        return m_invite->name.value_or(QStringLiteral("Device at ") + m_invite->host);
    return {};
}

QString VelkPairingModel::toneKey() const {
    if (m_target)
        return m_target->id;
    return m_invite ? m_invite->fp : QString();
}

QStringList VelkPairingModel::uses() const {
    QStringList list;
    // A QSet has no order of its own, so the list is built in this fixed order to stay the same
    // between reads.
    for (const QString& use : {DeviceUses::kSound, DeviceUses::kCamera, DeviceUses::kFiles})
        if (m_uses.contains(use))
            list.append(use);
    return list;
}

void VelkPairingModel::setUses(const QStringList& uses) {
    // Compared as sets, so a reordered or repeated list such as {camera, sound, sound} against
    // {sound, camera} emits nothing.
    const QSet<QString> chosen(uses.begin(), uses.end());
    if (chosen == m_uses)
        return;
    m_uses = chosen;
    emit usesChanged();
}

void VelkPairingModel::start() {
    if (m_running || m_stage == Stage::connected || m_noRetry || (!m_target && !m_invite))
        return;
    // Raises the generation even with nothing running, and the next line raises it again. The
    // first attempt is therefore number 2 and an immediate retry number 4: attempt tells attempts
    // apart but does not count them.
    abandon();
    const int generation = ++m_generation;
    Running running;
    if (m_target) {
        const DevicePairing pairing = m_hooks.connectNearby(*m_target);
        running.code = pairing.code;
        running.result = pairing.result;
        running.cancel = pairing.cancel;
    } else {
        // A pairing by link shows no check code.
        const DevicePairing pairing = m_hooks.connect(m_invite->link());
        running.result = pairing.result;
        running.cancel = pairing.cancel;
    }
    // Stored before the coroutines launch, because await clears it when the result is in, and a
    // result can already be complete at this point.
    m_running = running;
    m_stage = Stage::waiting;
    m_code.clear();
    m_error.clear();
    m_networkBlocked = false;
    emit changed();
    if (m_running->code)
        startDetached(showCode(generation, *m_running->code), kVelkPairingModelTag);
    startDetached(await(generation, m_running->result), kVelkPairingModelTag);
}

void VelkPairingModel::abandon() {
    ++m_generation;
    if (m_running) {
        // The callback is copied and m_running cleared before the call, so code that cancel
        // triggers finds no attempt running and cannot cancel it twice.
        const std::function<void()> cancel = m_running->cancel;
        m_running.reset();
        if (cancel)
            cancel();
    }
}

void VelkPairingModel::fail(const LinkError& error) {
    m_stage = Stage::failed;
    m_error = errorTextFor(error, name());
    // Arms networkChanged to start again by itself once the block clears; start resets the flag.
    m_networkBlocked = error.reason == LinkFailure::networkBlocked;
    m_noRetry = error.reason == LinkFailure::ownCode;
    emit changed();
}

Task<void> VelkPairingModel::showCode(int generation, toolkit::Completer<QString> code) {
    // The model may be destroyed while this waits, so the flag is held by a shared copy and tested
    // before any member is read. A blank code leaves the sheet without one.
    const std::shared_ptr<bool> alive = m_alive;
    auto awaiter = code.operator co_await();
    const QString text = co_await awaiter;
    if (!*alive || generation != m_generation || text.trimmed().isEmpty())
        co_return;
    m_code = text.trimmed();
    emit changed();
}

Task<void> VelkPairingModel::await(int generation, toolkit::Completer<PairingOutcome> result) {
    const std::shared_ptr<bool> alive = m_alive;
    auto awaiter = result.operator co_await();
    const PairingOutcome outcome = co_await awaiter;
    if (!*alive || generation != m_generation)
        co_return;
    // Cleared before changed is emitted below, so a retry made in answer to that signal gets past
    // the guard in start.
    m_running.reset();
    if (outcome.failure) {
        fail(*outcome.failure);
        co_return;
    }
    // The uses are read only now, so switches changed while waiting still count. The grant runs
    // detached, and the connected stage does not wait for it.
    if (outcome.deviceId && !outcome.deviceId->isEmpty() && m_hooks.grant)
        startDetached(m_hooks.grant(*outcome.deviceId, m_uses), kVelkPairingModelTag);
    m_stage = Stage::connected;
    emit changed();
    // Without a reduceMotion hook the full 750 ms pause applies; with reduced motion it is 450 ms.
    const int pause = m_hooks.reduceMotion && m_hooks.reduceMotion() ? kCloseReducedMs : kCloseMs;
    m_closeTimer->start(pause, [this] { emit finished(); });
}

} // namespace parvolan
