// What the sound engine does with the control messages another device's engine sends. Every
// message is another device's word: each key is checked where it is read, and a message of a
// type this engine does not know, or with a key of the wrong type, changes nothing.

#include "app/services/sound_engine/sound_engine.h"

#include "app/core/async/detached.h"
#include "app/services/sound_engine/sound_media.h"
#include "app/services/sound_engine/sound_trace_log.h"

#include <QJsonValue>
#include <QTimer>

#include <cmath>

namespace parvolan {

namespace {

const QString kMessagesTag = QStringLiteral("Sound messages");

QString typeOf(const QJsonObject& message) { return message.value(QLatin1String("type")).toString(); }

} // namespace

QString SoundEngine::stepText(const QString& step, const QString& name) {
    if (step == QLatin1String("ask"))
        return QStringLiteral("Tap Allow on ") + name;
    if (step == QLatin1String("askAway"))
        return QStringLiteral("On ") + name + QStringLiteral(", tap the Parvolan notification, then Allow");
    if (step == QLatin1String("come"))
        return QStringLiteral("On ") + name + QStringLiteral(", tap the Parvolan notification");
    if (step == QLatin1String("share"))
        return QStringLiteral("On ") + name + QStringLiteral(", tap Start on Android's prompt (only sound is sent)");
    return QStringLiteral("Starting on ") + name;
}

void SoundEngine::handle(const SoundLinks::LinkPtr& link, const QJsonObject& message) {
    const QString type = typeOf(message);
    const QString device = link->key().value_or(QString());
    if (type == QLatin1String("hello") || type == QLatin1String("has")) {
        // The link keeps the other side's name and words itself.
        touch();
    } else if (type == QLatin1String("here")) {
        const QJsonValue on = message.value(QLatin1String("on"));
        if (on.isBool())
            setSoundHere(on.toBool());
    } else if (type == QLatin1String("tune")) {
        handleTune(link, message);
    } else if (type == QLatin1String("tuned")) {
        if (!device.isEmpty())
            tuned(device, message);
    } else if (type == QLatin1String("trace")) {
        const QJsonValue text = message.value(QLatin1String("text"));
        if (text.isString() && m_deps.trace)
            m_deps.trace->write(link->name().value_or(QString()), text.toString());
    } else if (type == QLatin1String("invite")) {
        startDetached(invited(link, message.value(QLatin1String("what")).toString()), kMessagesTag);
    } else if (type == QLatin1String("invited")) {
        invitedAnswer(link, message);
    } else if (type == QLatin1String("step")) {
        if (!m_deps.media || !m_deps.media->take(link.get(), message))
            handleStep(link, message);
    } else if (type == QLatin1String("stop")) {
        if (!m_deps.media || !m_deps.media->take(link.get(), message))
            handleStop(link, message);
    } else if (m_deps.media) {
        // "ask", "play", "inStep", "slow", "fast", "fasted", "needs", "delay", "heard", "captured": the
        // streams and lends are the media plane's.
        m_deps.media->take(link.get(), message);
    }
}

void SoundEngine::handleTune(const SoundLinks::LinkPtr& link, const QJsonObject& message) {
    const QString device = link->key().value_or(QString());
    if (device.isEmpty())
        return;
    const QString what = message.value(QLatin1String("what")).toString();
    const QJsonValue volume = message.value(QLatin1String("volume"));
    if ((what == QLatin1String("sound") || what == QLatin1String("mic")) && volume.isDouble() &&
        !std::isnan(volume.toDouble()))
        setVolume({device, what}, volume.toDouble());
    const QJsonValue speaker = message.value(QLatin1String("speaker"));
    if (speaker.isBool() && canPickMicPlace())
        startDetached(setMicToSpeaker(speaker.toBool()), kMessagesTag);
}

namespace {

std::optional<int> streamOf(const QJsonObject& message) {
    const QJsonValue stream = message.value(QLatin1String("stream"));
    if (!stream.isDouble())
        return std::nullopt;
    const double number = stream.toDouble();
    if (number != std::floor(number) || number < 0 || number > 1e9)
        return std::nullopt;
    return int(number);
}

} // namespace

// The other device waits for something (its owner's answer, a notification): the route shows
// what, until it runs.
void SoundEngine::handleStep(const SoundLinks::LinkPtr& link, const QJsonObject& message) {
    const std::optional<int> stream = streamOf(message);
    if (!stream || !m_deps.media)
        return;
    const std::optional<AudioPoint> point = m_deps.media->pointOf(link.get(), *stream);
    if (!point)
        return;
    AudioRoute& route = routeOf(*point);
    if (!route.on || route.state == AudioState::on)
        return;
    route.state = AudioState::waiting;
    route.error = stepText(message.value(QLatin1String("step")).toString(), nameOf(point->device));
    touch();
}

// The device ended a stream this computer pulled or pushed. "off" is the person there turning
// it off, which turns the route off here too; anything else is a failure worth showing.
void SoundEngine::handleStop(const SoundLinks::LinkPtr& link, const QJsonObject& message) {
    const std::optional<int> stream = streamOf(message);
    if (!stream || !m_deps.media)
        return;
    const std::optional<AudioPoint> point = m_deps.media->pointOf(link.get(), *stream);
    if (!point)
        return;
    m_deps.media->dropStream(link.get(), *stream);
    if (message.value(QLatin1String("why")).toString() != QLatin1String("off")) {
        fail(*point, nameOf(point->device) + QStringLiteral(" stopped it"));
        return;
    }
    AudioRoute& route = routeOf(*point);
    route.on = false;
    route.state = AudioState::off;
    route.error.reset();
    route.latencyMs.reset();
    ++route.gen;
    m_routeTimers.remove(*point);
    stopRoute(*point);
    tidySharesLater();
    touch();
}

} // namespace parvolan
