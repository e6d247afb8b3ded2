#include "app/services/sound_engine/sound_engine.h"

#include "app/core/async/detached.h"
#include "app/core/log/logging_service.h"
#include "app/services/sound_engine/sound_media.h"
#include "app/services/sound_engine/sound_peers.h"
#include "app/services/sound_sharing/audio_clock.h"
#include "app/services/sound_sharing/audio_io.h"

#include <QJsonArray>
#include <QPointer>

namespace parvolan {

namespace {

const QString kEngineTag = QStringLiteral("Sound engine");

} // namespace

SoundEngine::SoundEngine(Deps deps, Options options, QObject* parent)
    : QObject(parent), m_deps(std::move(deps)), m_options(std::move(options)),
      m_settings(m_deps.store, m_options.timers) {
    // Read before anything can grant or revoke: a standing use given before `load()` would
    // otherwise be saved over the kept list, losing every other device's.
    m_always = m_settings.always();
    if (!m_options.clock)
        m_options.clock = [] { return AudioClock::now(); };
    if (!m_options.link.timers)
        m_options.link.timers = m_options.timers;
    SoundLinks::Hooks hooks;
    hooks.selfId = [this] { return selfId(); };
    hooks.selfName = [this] { return m_deps.selfName ? m_deps.selfName() : QString(); };
    hooks.has = [this] { return has(); };
    hooks.adopted = [this](const SoundLinks::LinkPtr& link) { linkAdopted(link); };
    hooks.ended = [this](const SoundLinks::LinkPtr& link) { linkEnded(link); };
    hooks.message = [this](const SoundLinks::LinkPtr& link, const QJsonObject& message) { handle(link, message); };
    hooks.frame = [this](const SoundLinks::LinkPtr& link, const QByteArray& bytes, std::int64_t arrival) {
        if (m_deps.media)
            m_deps.media->heard(link.get(), bytes, arrival);
    };
    hooks.wanted = [this](const QString& device) { return lendsTo(device); };
    m_links = std::make_unique<SoundLinks>(*m_deps.peers, std::move(hooks),
                                           SoundLinks::Options{m_options.timers, m_options.link});
    connect(m_deps.peers, &SoundPeers::changed, this, &SoundEngine::peersChanged);
    // The host ended a capture on its own (the device went, the system took it back): the route
    // here that needed it says so instead of playing silence.
    connect(m_deps.io, &AudioIO::captureEnded, this, [this](const QString& source) {
        const AudioPoint point{QString(), source == QLatin1String("mic") ? source : QStringLiteral("sound")};
        if (routeOf(point).on)
            fail(point, QStringLiteral("Stopped on this device"));
    });
}

bool SoundEngine::onCable(const QString& key) const {
    return !key.isEmpty() && m_deps.onCable && m_deps.onCable(key);
}

void SoundEngine::cablesChanged() {
    if (m_deps.media)
        m_deps.media->cablesChanged();
    touch();
}

// The links go first: their ends would call back into what is being taken apart.
SoundEngine::~SoundEngine() {
    m_links.reset();
}

Task<void> SoundEngine::load() {
    QPointer<SoundEngine> self(this);
    m_soundHere = m_settings.soundHere();
    m_micToSpeakerChoice = m_settings.micToSpeaker();
    co_await refreshHardware();
}

Task<void> SoundEngine::refreshHardware() {
    QPointer<SoundEngine> self(this);
    AudioHardware hardware = co_await m_deps.io->status();
    if (!self)
        co_return;
    const AudioPoint micWasAt = micPlace();
    m_hardware = hardware;
    sayHas();
    for (const SoundLinks::LinkPtr& link : m_links->all())
        sayTune(link);
    touch();
    // The virtual microphone turning ready, or going, moves the place the saved choice names:
    // the devices' microphones heard here go there too, or their share waits on a place nothing starts.
    co_await moveHeardMics(micWasAt, micPlace());
}

void SoundEngine::sayHas() {
    QJsonObject message{{QStringLiteral("type"), QStringLiteral("has")},
                        {QStringLiteral("has"), QJsonArray::fromStringList(has())}};
    for (const SoundLinks::LinkPtr& link : m_links->all())
        link->send(message);
}

Task<void> SoundEngine::stopAll() {
    QPointer<SoundEngine> self(this);
    QList<AudioPoint> running;
    for (const AudioRoute& route : std::as_const(m_routes))
        if (route.on)
            running.append(route.point);
    for (const AudioPoint& point : running) {
        co_await turn(point, false);
        if (!self)
            co_return;
    }
    if (m_deps.media)
        m_deps.media->endLends();
    // The person stopped everything: nothing this computer gave a device is wanted any more. Kept,
    // it would be invited again whenever the device's link came back, and play there unasked.
    m_lending.clear();
    m_reinvite.clear();
    m_invites.clear();
    touch();
}

Task<void> SoundEngine::installVirtualMic() {
    QPointer<SoundEngine> self(this);
    co_await m_deps.io->installVirtualMic();
    if (self)
        co_await refreshHardware();
}

Task<void> SoundEngine::openSettings(QString what) {
    co_await m_deps.io->openSettings(std::move(what));
}

SoundLinks::LinkPtr SoundEngine::attach(QString key, std::shared_ptr<MessageChannel> channel, bool dialer,
                                        std::optional<QString> name) {
    return m_links->attach(std::move(key), std::move(channel), dialer, std::move(name));
}

QStringList SoundEngine::has() const {
    return capabilityWords(m_hardware.hasMic(), m_hardware.systemAudio, m_hardware.speaker, m_soundHere);
}

AudioRoute& SoundEngine::routeOf(const AudioPoint& point) {
    auto found = m_routes.find(point);
    if (found == m_routes.end()) {
        AudioRoute made;
        made.point = point;
        found = m_routes.insert(point, made);
    }
    return found.value();
}

const AudioRoute& SoundEngine::route(const AudioPoint& point) {
    return routeOf(point);
}

bool SoundEngine::anyOn() const {
    return std::any_of(m_routes.begin(), m_routes.end(), [](const AudioRoute& route) { return route.on; });
}

QList<AudioRoute> SoundEngine::active() const {
    QList<AudioRoute> on;
    for (const AudioRoute& route : m_routes)
        if (route.on)
            on.append(route);
    return on;
}

void SoundEngine::touch() {
    if (m_deps.media)
        m_deps.media->touched();
    ++m_revision;
    emit revisionChanged(m_revision);
}

// A device that left the hub while one of its routes runs and no link of its stays can no longer
// be heard: the route says so instead of waiting.
void SoundEngine::peersChanged() {
    QSet<QString> listed;
    for (const AudioPeer& peer : m_deps.peers->list())
        listed.insert(peer.id);
    QList<AudioPoint> gone;
    for (const AudioRoute& route : std::as_const(m_routes))
        if (route.on && !route.point.isHere() && !listed.contains(route.point.device) &&
            !m_links->live(route.point.device))
            gone.append(route.point);
    for (const AudioPoint& point : gone)
        fail(point, nameOf(point.device) + QStringLiteral(" disconnected"));
    touch();
}

// The streams of a lost link end where they are; the routes they served start again once the
// device is back, unless the person turned them off meanwhile.
void SoundEngine::linkEnded(const SoundLinks::LinkPtr& link) {
    lendingLost(link->key().value_or(QString()));
    const QList<AudioPoint> points = m_deps.media ? m_deps.media->linkEnded(link.get()) : QList<AudioPoint>();
    for (const AudioPoint& point : points) {
        AudioRoute& route = routeOf(point);
        if (!route.on)
            continue;
        route.state = AudioState::starting;
        route.error = QStringLiteral("Reconnecting");
        ++route.gen;
        restartLater(point);
    }
    touch();
}

void SoundEngine::restartLater(const AudioPoint& point) {
    const int gen = routeOf(point).gen;
    const std::shared_ptr<DeadlineTimer> wait = timer();
    m_routeTimers.insert(point, wait);
    const QPointer<SoundEngine> self(this);
    wait->start(kRestartAfter, [self, point, gen] {
        if (!self)
            return;
        const AudioRoute& route = self->routeOf(point);
        if (route.gen != gen || !route.on)
            return;
        startDetached(
            [](QPointer<SoundEngine> engine, AudioPoint again, int was) -> Task<void> {
                SoundLinks::LinkPtr link = co_await engine->m_links->linkTo(again.device);
                if (!engine || engine->routeOf(again).gen != was)
                    co_return;
                try {
                    if (!link || !engine->m_deps.media)
                        throw std::runtime_error("no link");
                    std::optional<int> latency = co_await engine->m_deps.media->startThere(link.get(), again);
                    if (!engine || engine->routeOf(again).gen != was)
                        co_return;
                    AudioRoute& started = engine->routeOf(again);
                    started.state = AudioState::on;
                    started.error.reset();
                    started.latencyMs = latency;
                    engine->touch();
                } catch (const std::exception& e) {
                    LoggingService::info(QStringLiteral("A route did not start again: ") + QString::fromUtf8(e.what()), kEngineTag);
                    if (engine && engine->routeOf(again).gen == was)
                        engine->fail(again, QStringLiteral("Lost the connection"));
                }
            }(self, point, gen),
            kEngineTag);
    });
}

QSet<QString> SoundEngine::alwaysFor(const QString& device) const {
    QSet<QString> kinds;
    const QString prefix = device + QLatin1Char('|');
    for (const QString& entry : m_always)
        if (entry.startsWith(prefix))
            kinds.insert(entry.mid(prefix.size()));
    return kinds;
}

void SoundEngine::allowAlwaysFor(const QString& device, const QStringList& kinds) {
    if (device.isEmpty())
        return;
    const QString prefix = device + QLatin1Char('|');
    m_always.removeIf([&prefix](const QString& entry) { return entry.startsWith(prefix); });
    for (const QString& kind : kinds)
        m_always.insert(lendKey(device, kind));
    touch();
    m_settings.saveAlways(m_always);
}

void SoundEngine::forgetAlwaysFor(const QString& device) {
    allowAlwaysFor(device, {});
}

Task<bool> SoundEngine::allowed(SoundLinks::LinkPtr link, QString what, std::optional<int> stream) {
    QPointer<SoundEngine> self(this);
    const QString device = link->key().value_or(QString());
    if (!device.isEmpty() && m_always.contains(lendKey(device, what)))
        co_return true;
    // This computer invited the device to take exactly this.
    if (!device.isEmpty() && m_invites.contains(lendKey(device, what)))
        co_return true;
    if (!m_asker || (m_askerShown && !m_askerShown()))
        co_return false;
    if (stream)
        link->send({{QStringLiteral("type"), QStringLiteral("step")}, {QStringLiteral("stream"), *stream},
                    {QStringLiteral("step"), QStringLiteral("ask")}});
    const QString name = link->name().value_or(QString());
    const AudioAsk ask{device, name.isEmpty() ? kUnnamedDevice : name, what};
    const Asker asker = m_asker;
    // The program comes forward while the owner's question waits; the question itself answers.
    if (m_deps.io)
        startDetached([](QPointer<AudioIO> io, QString text) -> Task<void> {
            if (io)
                (void)co_await io->comeForward(std::move(text));
        }(QPointer<AudioIO>(m_deps.io), ask.call() + QStringLiteral(". Tap to answer.")), kEngineTag);
    const AudioAnswer answer = co_await asker(ask);
    if (!self)
        co_return false;
    // "once" lets this use through and is forgotten; only "always" is kept.
    if (answer == AudioAnswer::always && !device.isEmpty()) {
        m_always.insert(lendKey(device, what));
        m_settings.saveAlways(m_always);
        touch();
    }
    co_return answer != AudioAnswer::no;
}

} // namespace parvolan
