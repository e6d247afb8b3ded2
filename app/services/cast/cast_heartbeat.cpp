/*
 * Drives a channel's keep-alive from a repeating timer and the channel's message signal. Each beat
 * compares the clock with the time the channel last heard something, then either reports the loss
 * and stops or sends a ping. Incoming pings are answered independently of the timer.
 */
#include "app/services/cast/cast_heartbeat.h"

namespace parvolan {

namespace {

QJsonObject typed(const char* type) {
    return QJsonObject{{QStringLiteral("type"), QLatin1String(type)}};
}

} // namespace

CastHeartbeat::CastHeartbeat(CastChannel& channel, QString targetName, Options options, QObject* parent)
    : QObject(parent), m_channel(&channel), m_targetName(std::move(targetName)), m_options(std::move(options)) {
    m_timer.setInterval(m_options.interval);
    QObject::connect(&m_timer, &QTimer::timeout, this, &CastHeartbeat::beat);
    QObject::connect(&channel, &CastChannel::messageReceived, this, &CastHeartbeat::onMessage);
}

void CastHeartbeat::start() {
    if (!m_channel)
        return;
    m_channel->send(kConnectionNs, typed("CONNECT"));
    m_timer.start();
}

void CastHeartbeat::stop() {
    m_timer.stop();
}

void CastHeartbeat::beat() {
    if (!m_channel || m_lost)
        return;
    // With the default silence, a receiver last heard exactly 20000 ms ago still gets a ping.
    if (m_options.clock() - m_channel->lastHeard() > m_options.silence.count()) {
        // Set before the signal, so a slot that beats again returns at the guard.
        m_lost = true;
        m_timer.stop();
        emit lost(QStringLiteral("%1 stopped answering").arg(m_targetName));
        return;
    }
    m_channel->send(kHeartbeatNs, typed("PING"));
}

void CastHeartbeat::onMessage(const CastMessage& message) {
    if (message.ns != kHeartbeatNs || !m_channel)
        return;
    if (message.json().value(QStringLiteral("type")).toString() == QLatin1String("PING"))
        m_channel->send(kHeartbeatNs, typed("PONG"), message.source);
}

} // namespace parvolan
