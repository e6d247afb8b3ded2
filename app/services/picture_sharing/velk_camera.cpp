/*
 * Wires one picture engine to its links and its host, answers which devices can be watched, and
 * keeps the permissions, settings and looks in the store. Link hooks and host signals enter
 * through the constructor; load() then reads the saved maps and calls refreshOwn(), whose result
 * decides what has() tells other devices. Watches and serves are shared state: a one-second tick
 * turns the counters of each watch into statistics, while focus, typing and info changes go out to
 * each serve. Pages follow along through the changed() signal that touch() emits.
 */
#include "app/services/picture_sharing/velk_camera.h"

#include "app/core/async/detached.h"
#include "app/core/log/logging_service.h"
#include "app/core/store/settings_store.h"
#include "app/services/sound_engine/sound_peers.h"
#include "app/services/sound_sharing/audio_clock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>

#include <algorithm>

namespace parvolan {

namespace {

const QString kEngineTag = QStringLiteral("Picture engine");

// Gives for example "parvolan.screen.always". The kind is part of the key so that a camera engine
// and a screen engine on one store do not overwrite each other's entries.
QString prefKey(const QString& kind, const char* suffix) {
    return QStringLiteral("parvolan.") + kind + QLatin1Char('.') + QLatin1String(suffix);
}

// An object of objects from a saved JSON text; anything else reads as nothing.
QJsonObject savedObject(SettingsStore* store, const QString& key) {
    if (!store)
        return {};
    const std::optional<QString> text = store->getString(key);
    if (!text)
        return {};
    const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8());
    return document.isObject() ? document.object() : QJsonObject();
}

// Both arguments are taken by value because the detached coroutine can still be running after its
// caller has returned. A failed write is only logged; what memory holds stays as it was changed.
Task<void> keep(Task<bool> write, QString key) {
    // Awaited on a line of its own: GCC 12 mishandles a co_await inside a condition.
    const bool kept = co_await std::move(write);
    if (!kept)
        LoggingService::warning(QStringLiteral("Not saved: ") + key, kEngineTag);
}

} // namespace

QJsonObject VelkCamera::onStream(const char* type, int stream) {
    return {{QStringLiteral("type"), QLatin1String(type)}, {QStringLiteral("stream"), stream}};
}

std::optional<int> CameraWatch::shownMs() const {
    // Without a measured latency there is no figure at all, rather than the display delay alone. A
    // latency of 40 and a display delay of 12.6 show as 53.
    if (!latency)
        return std::nullopt;
    return *latency + int(std::lround(displayDelay));
}

QString CameraAsk::call() const {
    return kind == QLatin1String("screen") ? name + QStringLiteral(" wants to see and work this computer's screen")
                                           : name + QStringLiteral(" wants to see this computer's camera");
}

VelkCamera::VelkCamera(Deps deps, Options options, QObject* parent)
    : QObject(parent), m_deps(std::move(deps)), m_options(std::move(options)) {
    // Read before anything can grant or revoke: a standing use given before `load()` would
    // otherwise be saved over the kept list, losing every other device's.
    if (m_deps.store)
        for (const QString& key : m_deps.store->getStringList(prefKey(m_deps.kind, "always")).value_or(QStringList()))
            m_always.insert(key);
    // The clock and the link's timers are filled in before the links are built below, because
    // those are constructed from m_options.link. Timers already set for the link itself win over
    // the engine's own.
    if (!m_options.clock)
        m_options.clock = [] { return AudioClock::now(); };
    if (!m_options.link.timers)
        m_options.link.timers = m_options.timers;
    // The hooks ask the engine at each call instead of holding values, so the links see has()
    // change after refreshOwn() and follow a device id that was still empty at the start.
    SoundLinks::Hooks hooks;
    hooks.selfId = [this] { return m_deps.selfId ? m_deps.selfId() : QString(); };
    hooks.selfName = [this] { return selfName(); };
    hooks.has = [this] { return has(); };
    hooks.adopted = [this](const SoundLinks::LinkPtr& link) { linkAdopted(link); };
    hooks.ended = [this](const SoundLinks::LinkPtr& link) { linkClosed(link); };
    hooks.message = [this](const SoundLinks::LinkPtr& link, const QJsonObject& message) { handle(link, message); };
    hooks.frame = [this](const SoundLinks::LinkPtr& link, const QByteArray& data, std::int64_t arrival) {
        bytes(link, data, arrival);
    };
    m_links = std::make_unique<SoundLinks>(*m_deps.peers, std::move(hooks),
                                           SoundLinks::Options{m_options.timers, m_options.link});
    connect(m_deps.peers, &SoundPeers::changed, this, &VelkCamera::peersChanged);
    connect(m_deps.io, &VelkCameraIO::encoded, this, &VelkCamera::encodedFrame);
    connect(m_deps.io, &VelkCameraIO::viewEvent, this, &VelkCamera::viewEvent);
    connect(m_deps.io, &VelkCameraIO::ended, this, &VelkCamera::captureEnded);
    connect(m_deps.io, &VelkCameraIO::focusChanged, this, [this](bool focusing) {
        // Kept as well as sent, so the last focus state is still known after the signal. Each
        // message carries the serve's own stream number, because one link can carry several.
        m_ownFocus = focusing;
        for (const auto& [key, serve] : m_serves)
            serve.link->send({{QStringLiteral("type"), QStringLiteral("focused")},
                              {QStringLiteral("stream"), serve.stream},
                              {QStringLiteral("state"), focusing}});
        touch();
    });
    scheduleTick();
}

// The links go first: their ends would call back into what is being taken apart.
VelkCamera::~VelkCamera() {
    // Must be set before the links are reset, since their closing can still call the ended hook on
    // this object.
    m_gone = true;
    m_retries.clear();
    m_links.reset();
}

Task<void> VelkCamera::load() {
    const QPointer<VelkCamera> self(this);
    if (m_deps.store) {
        // An entry that is not an object is skipped and the rest still load. Loaded entries
        // replace those memory already holds for the same device.
        const QJsonObject looks = savedObject(m_deps.store, prefKey(m_deps.kind, "looks"));
        for (auto it = looks.begin(); it != looks.end(); ++it)
            if (it.value().isObject())
                m_looks.insert(it.key(), CameraLook(it.value()).record());
        const QJsonObject settings = savedObject(m_deps.store, prefKey(m_deps.kind, "settings"));
        for (auto it = settings.begin(); it != settings.end(); ++it)
            if (it.value().isObject())
                m_savedSettings.insert(it.key(), CameraSettings::fromJson(it.value()));
    }
    co_await refreshOwn();
    // The engine may have been destroyed during the wait, so members are reached only after this
    // check.
    if (self)
        self->touch();
}

Task<std::optional<CameraInfo>> VelkCamera::refreshOwn() {
    const QPointer<VelkCamera> self(this);
    std::optional<CameraInfo> info;
    try {
        // A throw leaves `info` empty, so a host that cannot answer counts as a computer without a
        // picture.
        info = co_await m_deps.io->info();
    } catch (const std::exception& e) {
        LoggingService::info(QStringLiteral("No picture of this computer: ") + QString::fromUtf8(e.what()), kEngineTag);
    }
    // `info` lives in the coroutine, not in the engine, so the caller still gets its answer when
    // the engine is gone.
    if (!self)
        co_return info;
    // Compared before m_ownInfo is replaced: all links hear "has" only when the picture appears or
    // disappears, whereas the serves below get the new info on every successful refresh.
    const bool had = self->m_ownInfo.has_value();
    self->m_ownInfo = info;
    if (had != info.has_value())
        self->sendAll({{QStringLiteral("type"), QStringLiteral("has")}, {QStringLiteral("has"), QJsonArray::fromStringList(self->has())}});
    if (info)
        for (const auto& [key, serve] : self->m_serves)
            serve.link->send({{QStringLiteral("type"), QStringLiteral("changed")},
                              {QStringLiteral("stream"), serve.stream},
                              {QStringLiteral("info"), info->toJson()}});
    self->touch();
    co_return info;
}

SoundLinks::LinkPtr VelkCamera::attach(QString key, std::shared_ptr<MessageChannel> channel, bool dialer,
                                       std::optional<QString> name) {
    return m_links->attach(std::move(key), std::move(channel), dialer, std::move(name));
}

QStringList VelkCamera::has() const {
    return m_ownInfo ? QStringList{m_deps.kind} : QStringList();
}

QList<AudioPeer> VelkCamera::devices() const {
    QList<AudioPeer> listed = m_links->devices();
    listed.removeIf([](const AudioPeer& peer) { return peer.kind == QLatin1String("browser"); });
    return listed;
}

bool VelkCamera::canWatch(const QString& key) const {
    const QList<AudioPeer> listed = devices();
    const auto found = std::find_if(listed.begin(), listed.end(), [&key](const AudioPeer& peer) { return peer.id == key; });
    if (found == listed.end())
        return false;
    // Three answers are possible: yes, no, or nothing while no link is live. A screen is offered
    // unless the device said no. For a camera, a phone is offered whatever it said, and other
    // devices only after a clear yes.
    const std::optional<bool> has = hasCamera(key);
    if (m_deps.kind == QLatin1String("screen"))
        return has != false;
    return found->kind == QLatin1String("phone") || has == true;
}

std::optional<bool> VelkCamera::hasCamera(const QString& key) const {
    const SoundLinks::LinkPtr link = m_links->live(key);
    if (!link)
        return std::nullopt;
    return link->has().contains(m_deps.kind);
}

void VelkCamera::setAlwaysFor(const QString& key, bool on) {
    if (key.isEmpty())
        return;
    // Turning it off goes through forgetAlwaysFor() so that the session permission goes too;
    // removing the key from m_always alone would leave that one standing.
    if (!on) {
        forgetAlwaysFor(key);
        return;
    }
    m_always.insert(key);
    touch();
    saveAlways();
}

void VelkCamera::forgetAlwaysFor(const QString& key) {
    m_always.remove(key);
    m_session.remove(key);
    touch();
    saveAlways();
}

int VelkCamera::viewerOpened(const QString& key) {
    // Counts the open viewers of a device, so that several pages can share one watch. Each call
    // needs one matching viewerClosed().
    const int count = m_viewers.value(key, 0) + 1;
    m_viewers.insert(key, count);
    return count;
}

void VelkCamera::viewerClosed(const QString& key) {
    // With two viewers the first close leaves 1 and the watch goes on; the second reaches 0 and
    // stops it. The default of 1 makes a close without a counted open end at 0 too, which also
    // stops the watch.
    const int count = m_viewers.value(key, 1) - 1;
    if (count > 0) {
        m_viewers.insert(key, count);
        return;
    }
    m_viewers.remove(key);
    stop(key);
}

void VelkCamera::sayTyping(bool on) {
    // Repeated calls with the same value send nothing, so watchers get one message per change.
    if (m_typing == on)
        return;
    m_typing = on;
    for (const auto& [key, serve] : m_serves)
        serve.link->send({{QStringLiteral("type"), QStringLiteral("typing")},
                          {QStringLiteral("stream"), serve.stream},
                          {QStringLiteral("on"), on}});
}

void VelkCamera::sendAll(const QJsonObject& message) {
    for (const SoundLinks::LinkPtr& link : m_links->all())
        link->send(message);
}

void VelkCamera::saveAlways() {
    if (!m_deps.store)
        return;
    QStringList keys = m_always.values();
    // A QSet has no fixed order; sorting makes the same devices give the same saved list each
    // time.
    keys.sort();
    const QString key = prefKey(m_deps.kind, "always");
    startDetached(keep(m_deps.store->setStringList(key, keys), key), kEngineTag);
}

void VelkCamera::saveSettings() {
    if (!m_deps.store)
        return;
    QJsonObject all;
    // The whole map is written under one key each time, so the entry of a device missing from
    // memory is gone from the store after this.
    for (auto it = m_savedSettings.begin(); it != m_savedSettings.end(); ++it)
        all.insert(it.key(), it.value().toJson());
    const QString key = prefKey(m_deps.kind, "settings");
    const QString text = QString::fromUtf8(QJsonDocument(all).toJson(QJsonDocument::Compact));
    startDetached(keep(m_deps.store->setString(key, text), key), kEngineTag);
}

void VelkCamera::saveLooks() {
    if (!m_deps.store)
        return;
    QJsonObject all;
    for (auto it = m_looks.begin(); it != m_looks.end(); ++it)
        all.insert(it.key(), CameraLook(it.value()).toJson());
    const QString key = prefKey(m_deps.kind, "looks");
    const QString text = QString::fromUtf8(QJsonDocument(all).toJson(QJsonDocument::Compact));
    startDetached(keep(m_deps.store->setString(key, text), key), kEngineTag);
}

void VelkCamera::peersChanged() {
    const QList<AudioPeer> listed = devices();
    // A watch holds its own copy of the name, so a renamed device has to be copied over here.
    for (const AudioPeer& peer : listed)
        if (const auto found = m_watches.find(peer.id); found != m_watches.end())
            found->name = peer.name;
    if (!listed.isEmpty())
        touch();
}

void VelkCamera::scheduleTick() {
    m_tickTimer = timer();
    // Each firing runs the tick and then arms the next, so the ticks go on for as long as the
    // engine lives.
    m_tickTimer->start(kTick, [this] {
        tick();
        scheduleTick();
    });
}

void VelkCamera::tick() {
    bool moved = false;
    for (CameraWatch& watch : m_watches) {
        // The counters are read as per-second values without measuring the time passed, which
        // holds because they are cleared at each tick. 250,000 bytes give 2,000 kilobits per
        // second.
        const double fps = double(watch.frameCount);
        const int kbps = int(watch.byteCount * 8 / 1000);
        std::optional<int> latency = watch.latency;
        if (!watch.delays.isEmpty()) {
            // The median keeps one late frame from distorting the figure: delays of 30,000,
            // 900,000 and 42,000 microseconds give 42 ms. An even count takes the upper of the two
            // middle values.
            QList<std::int64_t> sorted = watch.delays;
            std::sort(sorted.begin(), sorted.end());
            latency = int(sorted.at(sorted.size() / 2) / 1000);
        } else if (watch.frameCount == 0) {
            // A second without frames clears the latency, so a stalled picture shows no stale
            // figure. Frames that came without a delay sample leave the last latency standing.
            latency.reset();
        }
        // Compared before the new values are stored, so a watch whose figures stay the same does
        // not make the pages redraw every second.
        if (fps != watch.framesPerSecond || kbps != watch.kilobitsPerSecond || latency != watch.latency)
            moved = true;
        watch.framesPerSecond = fps;
        watch.kilobitsPerSecond = kbps;
        watch.latency = latency;
        watch.frameCount = 0;
        watch.byteCount = 0;
        watch.delays.clear();
    }
    if (moved)
        touch();
}

QString VelkCamera::stepText(const QString& step, const QString& name, const QString& kind) {
    if (step == QLatin1String("ask"))
        return QStringLiteral("Tap Allow on ") + name;
    if (step == QLatin1String("askAway"))
        return QStringLiteral("On ") + name + QStringLiteral(", tap the Parvolan notification, then Allow");
    if (step == QLatin1String("come"))
        return QStringLiteral("On ") + name + QStringLiteral(", tap the Parvolan notification");
    if (step == QLatin1String("permission"))
        return QStringLiteral("On ") + name + QStringLiteral(", allow the camera for Parvolan");
    if (step == QLatin1String("start"))
        return kind == QLatin1String("screen") ? QStringLiteral("On ") + name + QStringLiteral(", tap Start now")
                                               : QStringLiteral("Starting the camera");
    // Also the answer for a step this side does not know, so a page has a text to show whatever
    // the other device sends.
    return QStringLiteral("Waiting for ") + name;
}

} // namespace parvolan
