/*
 * Turns the channel's requests into packet senders and keeps them in a map by capture source. A
 * request is checked, `road` builds a datagram or cable sender for it, and `add` files it.
 * Additions and removals by stream and peer then go through `syncFast`, which drops dead senders
 * and hands the rest to the running capture, so the map and the capture's list stay in step.
 */
#include "host/fast_audio/fast_sending.h"

#include "host/fast_audio/channel_arguments.h"

#include "host/transport/fast_udp.h"

#include <QStringList>

#include <algorithm>
#include <optional>

namespace parvolan::sound {

using arguments::integer;
using arguments::text;
using arguments::texts;

FastSending::FastSending(Options options)
    : m_options(std::move(options)) {}

std::shared_ptr<FastPacketSink> FastSending::road(const QVariantMap& arguments, qint64 stream, const QString& peer,
                                                  int channels) const {
    const QVariant udp = arguments.value(QStringLiteral("udp"));
    // A "udp" map settles the road: when its sender cannot be made, the call fails rather than
    // falling back to the cable.
    if (udp.typeId() == QMetaType::QVariantMap) {
        const QVariantMap place = udp.toMap();
        const auto tag = integer(place, QStringLiteral("tag"));
        const QVariant key = place.value(QStringLiteral("key"));
        if (!tag || key.typeId() != QMetaType::QByteArray || !m_options.udp)
            return nullptr;
        // Clamped before narrowing, so a port out of range stays out of range: 4294972296 becomes
        // 65536, where a bare cast to 32 bits would give 5000.
        const int port = int(std::clamp<qint64>(integer(place, QStringLiteral("port")).value_or(0), -1, 65536));
        const auto wireTag = static_cast<std::uint32_t>(*tag);
        // The endpoint takes only addresses on this machine's private or link-local networks.
        const auto sender = m_options.udp->sender(wireTag, key.toByteArray(), port, texts(place.value(QStringLiteral("ips"))));
        if (!sender)
            return nullptr;
        return std::make_shared<DatagramFastSink>(stream, peer, channels, wireTag, sender);
    }
    const auto mux = m_options.cable ? m_options.cable(peer) : nullptr;
    if (!mux)
        return nullptr;
    return std::make_shared<CableFastSink>(stream, peer, channels, mux);
}

bool FastSending::fastSend(const QVariantMap& arguments) {
    const auto stream = integer(arguments, QStringLiteral("stream"));
    const auto source = text(arguments, QStringLiteral("source"));
    const auto peer = text(arguments, QStringLiteral("peer"));
    if (!stream || !source || !peer)
        return false;
    if (!m_options.capturing || !m_options.capturing(*source))
        return false;
    const int channels = *source == QLatin1String("mic") ? 1 : 2;
    // Asked for last, so a call refused for its arguments or its source never reaches the endpoint
    // or the cable.
    const auto sink = road(arguments, *stream, *peer, channels);
    if (!sink)
        return false;
    add(*source, sink);
    if (m_options.log)
        m_options.log(QStringLiteral("VelkAudio fast %1 to %2 as stream %3, %4")
                          .arg(*source, *peer, QString::number(*stream),
                               sink->tag() ? QStringLiteral("Wi-Fi") : QStringLiteral("cable")));
    return true;
}

void FastSending::add(const QString& source, std::shared_ptr<FastPacketSink> sink) {
    auto& list = m_sinks[source];
    // Removing the old sender first keeps one per stream and peer in a source; a repeated request
    // replaces it instead of sending the sound twice.
    std::erase_if(list, [&](const std::shared_ptr<FastPacketSink>& old) {
        return (old->stream() == sink->stream() && old->peer() == sink->peer()) || !old->isAlive();
    });
    list.push_back(std::move(sink));
    syncFast(source);
}

void FastSending::stopSending(qint64 stream, const QString& peer) {
    // The names are gathered first because `syncFast` erases a source left without senders, which
    // would invalidate the iterator of a loop over the map.
    std::vector<QString> sources;
    for (auto& [source, list] : m_sinks) {
        std::erase_if(list, [&](const std::shared_ptr<FastPacketSink>& sink) {
            return sink->stream() == stream && sink->peer() == peer;
        });
        sources.push_back(source);
    }
    for (const QString& source : sources)
        syncFast(source);
}

void FastSending::captureStopped(const QString& source) {
    m_sinks.erase(source);
}

void FastSending::syncFast(const QString& source) {
    Sinks live;
    if (const auto found = m_sinks.find(source); found != m_sinks.end()) {
        std::erase_if(found->second, [](const std::shared_ptr<FastPacketSink>& sink) { return !sink->isAlive(); });
        live.assign(found->second.begin(), found->second.end());
        if (found->second.empty())
            m_sinks.erase(found);
    }
    // An empty list is handed over too, so the capture lets go of its last sender. With no capture
    // running, living senders wait in the map until `captureStarted` syncs again.
    if (m_options.capturing && m_options.capturing(source) && m_options.attach)
        m_options.attach(source, std::move(live));
}

std::vector<std::shared_ptr<FastPacketSink>> FastSending::sinks(const QString& source) const {
    const auto found = m_sinks.find(source);
    return found == m_sinks.end() ? std::vector<std::shared_ptr<FastPacketSink>>() : found->second;
}

QVariantMap FastSending::anchors() const {
    QVariantMap out;
    // Senders without a timed batch yet, and dead ones not yet swept out, are left out.
    for (const auto& [source, list] : m_sinks)
        for (const std::shared_ptr<FastPacketSink>& sink : list)
            if (const std::optional<CaptureAnchor> anchor = sink->anchor(); anchor && sink->isAlive())
                out.insert(sink->peer() + QLatin1Char('|') + QString::number(sink->stream()),
                           QVariantList{qint64(anchor->position), qint64(anchor->capturedUs)});
    return out;
}

} // namespace parvolan::sound
