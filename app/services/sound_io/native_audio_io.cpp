/*
 * Turns each operation of the engine into one call on the host's method channel, and the host's
 * capture events into the captured and captureEnded signals. Calls go through callHost, which
 * gives host errors one exception type; each operation then either lets it through, logs it, or
 * answers with a fallback. Answers are read by strict helpers that treat an unexpected type as no
 * answer. Two flags, m_hushed and m_capturingSystem, tie startCapture, hushSound, stopCapture and
 * the ended event together, so that the choice to mute follows the system capture.
 */
#include "app/services/sound_io/native_audio_io.h"

#include "app/core/host/platform_channels.h"
#include "app/core/log/logging_service.h"
#include "app/services/sound_io/sample_bytes.h"
#include "app/services/sound_sharing/audio_clock.h"

#include <QMetaMethod>

namespace parvolan {

namespace {

const QString kTag = QStringLiteral("NativeAudioIO");

// Every call: a host error becomes the engine's AudioIOException, a host without the channel
// the fixed "unsupported" one, and anything else goes on as it is. The channel is taken by value
// so nothing of the caller is touched once the answer arrives.
Task<QVariant> callHost(toolkit::MethodChannel channel, QString method, QVariant arguments) {
    try {
        // Awaited inside the try, since a failure is thrown when the coroutine resumes; returning
        // the task unawaited would let it pass these handlers.
        co_return co_await channel.call(method, arguments);
    } catch (const toolkit::PlatformException& e) {
        // An error without a message carries its code as the message, so a log line made from it
        // still says something.
        throw AudioIOException(e.code(), e.message().isEmpty() ? e.code() : e.message());
    } catch (const toolkit::MissingPluginException&) {
        throw AudioIOException::unsupported();
    }
}

// A call whose failure changes nothing for the engine: the host's state is read again later.
Task<void> callIgnoringFailure(toolkit::MethodChannel channel, QString method, QVariant arguments) {
    // Both handlers are needed for this to keep every failure of the call from the caller: the
    // second takes whatever does not derive from std::exception.
    try {
        co_await callHost(channel, method, arguments);
    } catch (const std::exception& e) {
        LoggingService::debug(method + QStringLiteral(" failed: ") + QString::fromUtf8(e.what()), kTag);
    } catch (...) {
        LoggingService::debug(method + QStringLiteral(" failed"), kTag);
    }
}

// Goes by the type the value arrived with, not by what could be converted: the text "20" or a bool
// gives nothing, while a double is accepted because a host may send its numbers that way.
std::optional<std::int64_t> integerOf(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return value.toLongLong();
    default:
        return std::nullopt;
    }
}

bool boolOf(const QVariant& value) {
    // Only a real true counts. A missing answer, the number 1 or the text "true" all read as
    // false.
    return value.typeId() == QMetaType::Bool && value.toBool();
}

// What the engine assumes of a host that cannot say: nothing to capture, nothing to play on.
AudioHardware nothingKnown() {
    AudioHardware hardware;
    hardware.speaker = false;
    return hardware;
}

QVariantMap fastKey(const QString& peer, int stream) {
    return QVariantMap{{QStringLiteral("stream"), stream}, {QStringLiteral("peer"), peer}};
}

// A fast player's key as the host writes it: "<peer>|<stream>". The peer is everything before
// the last bar, so a peer id with a bar in it still reads.
std::optional<FastStatsKey> statsKeyOf(const QString& text) {
    // "a|b|3" gives peer "a|b" and stream 3. "a|" gives nothing, because the empty text after the
    // bar is no number, and so does a text without a bar.
    const qsizetype bar = text.lastIndexOf(QLatin1Char('|'));
    if (bar < 0)
        return std::nullopt;
    bool ok = false;
    const int stream = text.mid(bar + 1).toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return FastStatsKey{text.left(bar), stream};
}

} // namespace

// With a null messenger the method channel comes from PlatformChannels and m_events stays empty,
// so calls can still be made but listen has nothing to open and no capture event arrives.
NativeAudioIO::NativeAudioIO(toolkit::BinaryMessenger* messenger, InterfaceLister interfaces, QObject* parent)
    : AudioIO(parent),
      m_channel(messenger ? toolkit::MethodChannel(*messenger, QStringLiteral("parvolan/audio"))
                          : PlatformChannels::method(QStringLiteral("parvolan/audio"))),
      m_interfaces(std::move(interfaces)) {
    if (messenger)
        m_events.emplace(*messenger, QStringLiteral("parvolan/audio/capture"));
}

NativeAudioIO::~NativeAudioIO() = default;

Task<AudioHardware> NativeAudioIO::status() {
    QVariant answer;
    // Only AudioIOException turns into the "nothing known" answer; any other exception goes on to
    // the caller.
    try {
        answer = co_await callHost(m_channel, QStringLiteral("status"), QVariant());
    } catch (const AudioIOException& e) {
        LoggingService::debug(QStringLiteral("status: ") + e.message, kTag);
        co_return nothingKnown();
    }
    // Stays empty when the host answered with something other than a map, which leaves the choice
    // of defaults to AudioHardware::parse.
    std::optional<QVariantMap> map;
    if (answer.typeId() == QMetaType::QVariantMap)
        map = answer.toMap();
    co_return AudioHardware::parse(map);
}

Task<bool> NativeAudioIO::requestMic() {
    // Not caught here: a host error reaches the caller as an exception, so it can be told apart
    // from a plain refusal, which is false.
    const QVariant answer = co_await callHost(m_channel, QStringLiteral("requestMic"), QVariant());
    co_return boolOf(answer);
}

Task<void> NativeAudioIO::startCapture(QString source) {
    QVariantMap arguments{{QStringLiteral("source"), source}};
    const bool system = source == QLatin1String("system");
    if (system) {
        // Sent with every start of the system capture, and only with that one; other sources go
        // without the key.
        arguments.insert(QStringLiteral("mutedHere"), m_hushed);
        // Counted as running from the ask on: a hush that comes while the host starts it must
        // reach the host, not only be remembered.
        m_capturingSystem = true;
    }
    try {
        co_await callHost(m_channel, QStringLiteral("startCapture"), arguments);
    } catch (...) {
        // Taken back when the host refuses the start. Left set, the next hushSound would send a
        // startCapture for a capture that is not running.
        if (system)
            m_capturingSystem = false;
        throw;
    }
}

Task<void> NativeAudioIO::hushSound(bool mutedHere) {
    // Stored before the check below, so the choice survives when nothing is sent. For example,
    // hushSound(true) with no capture makes no call, and the next startCapture of "system" carries
    // mutedHere as true.
    m_hushed = mutedHere;
    // Muting the desktop's sound here is a restart of its capture with the new choice; with no
    // capture running, the choice waits for the next one, and no capture is started for it.
    if (!m_capturingSystem)
        co_return;
    const QVariantMap arguments{{QStringLiteral("source"), QStringLiteral("system")},
                                {QStringLiteral("mutedHere"), mutedHere}};
    co_await callHost(m_channel, QStringLiteral("startCapture"), arguments);
}

Task<void> NativeAudioIO::stopCapture(QString source) {
    // Cleared before the host is asked, so a hushSound that comes while the capture is stopping
    // does not start it again.
    if (source == QLatin1String("system"))
        m_capturingSystem = false;
    const QVariantMap arguments{{QStringLiteral("source"), source}};
    co_await callHost(m_channel, QStringLiteral("stopCapture"), arguments);
}

Task<int> NativeAudioIO::openPlayer(QString id, int channels, QString to) {
    const QVariantMap arguments{{QStringLiteral("id"), id}, {QStringLiteral("channels"), channels},
                                {QStringLiteral("to"), to}};
    // An answer that is not a map converts to an empty one, so it ends in the same fallback as a
    // map without "latencyMs".
    const QVariant answer = co_await callHost(m_channel, QStringLiteral("openPlayer"), arguments);
    // A host that does not say is assumed to hold about one player cycle.
    const std::optional<std::int64_t> latency = integerOf(answer.toMap().value(QStringLiteral("latencyMs")));
    // A latency of 0 is a valid answer and is returned as 0; only a missing or non-numeric one
    // becomes 20.
    co_return latency ? int(*latency) : 20;
}

Task<std::int64_t> NativeAudioIO::write(QString id, std::vector<std::int16_t> samples) {
    const QVariantMap arguments{{QStringLiteral("id"), id}, {QStringLiteral("samples"), int16Bytes(samples)}};
    QVariant answer;
    try {
        answer = co_await callHost(m_channel, QStringLiteral("write"), arguments);
    } catch (const AudioIOException&) {
        // Written 100 times a second: a refusal is the player's answer, not news for the log.
        co_return -1;
    }
    // An answer that is not a number gives -1 too, the same as a refused call, while 0 is passed
    // on as the host said it.
    co_return integerOf(answer).value_or(-1);
}

Task<void> NativeAudioIO::closePlayer(QString id) {
    const QVariantMap arguments{{QStringLiteral("id"), id}};
    co_await callIgnoringFailure(m_channel, QStringLiteral("closePlayer"), arguments);
}

Task<bool> NativeAudioIO::fastPlay(int channels, QString peer, int stream, QString to, std::optional<FastUdp> udp,
                                   double volume) {
    // The stream and peer come from fastKey, as in the other fast calls, so the host can match
    // them to one player. The "udp" entry is left out altogether when there is no value, not sent
    // as null.
    QVariantMap arguments = fastKey(peer, stream);
    arguments.insert(QStringLiteral("channels"), channels);
    arguments.insert(QStringLiteral("volume"), volume);
    arguments.insert(QStringLiteral("to"), to);
    if (udp)
        arguments.insert(QStringLiteral("udp"), udp->toNative());
    try {
        co_return boolOf(co_await callHost(m_channel, QStringLiteral("fastPlay"), arguments));
    } catch (const AudioIOException& e) {
        LoggingService::debug(QStringLiteral("fastPlay: ") + e.message, kTag);
        // A host error and a host that answers no look the same to the caller; the log line is
        // what tells them apart.
        co_return false;
    }
}

Task<void> NativeAudioIO::fastVolume(QString peer, int stream, double volume) {
    QVariantMap arguments = fastKey(peer, stream);
    arguments.insert(QStringLiteral("volume"), volume);
    co_await callIgnoringFailure(m_channel, QStringLiteral("fastVolume"), arguments);
}

Task<void> NativeAudioIO::fastStep(double ms, QString peer, int stream) {
    QVariantMap arguments = fastKey(peer, stream);
    arguments.insert(QStringLiteral("ms"), ms);
    co_await callIgnoringFailure(m_channel, QStringLiteral("fastStep"), arguments);
}

Task<void> NativeAudioIO::fastStop(QString peer, bool sending, int stream, std::optional<std::int64_t> tag) {
    QVariantMap arguments = fastKey(peer, stream);
    arguments.insert(QStringLiteral("sending"), sending);
    if (tag)
        arguments.insert(QStringLiteral("tag"), qint64(*tag));
    co_await callIgnoringFailure(m_channel, QStringLiteral("fastStop"), arguments);
}

namespace {

// A host answer keyed "<peer>|<stream>", as a map or as the channel's encoded map.
QList<std::pair<QVariant, QVariant>> keyedEntries(const QVariant& answer) {
    // Both forms end up as the same list of pairs, so parseFastStats and fastAnchors need one loop
    // each. Any other answer, including none at all, leaves the list empty.
    QList<std::pair<QVariant, QVariant>> entries;
    if (answer.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = answer.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            entries.append({it.key(), it.value()});
    } else if (answer.userType() == qMetaTypeId<toolkit::EncodableMap>()) {
        entries = answer.value<toolkit::EncodableMap>().entries;
    }
    return entries;
}

} // namespace

QHash<FastStatsKey, FastStats> NativeAudioIO::parseFastStats(const QVariant& answer) {
    const QList<std::pair<QVariant, QVariant>> entries = keyedEntries(answer);
    QHash<FastStatsKey, FastStats> out;
    for (const auto& [key, value] : entries) {
        const std::optional<FastStatsKey> statsKey = statsKeyOf(key.toString());
        if (!statsKey)
            continue;
        // An entry is dropped alone, and the rest of the answer is still used. If two entries read
        // as the same key, the later one replaces the earlier.
        if (const std::optional<FastStats> stats = FastStats::parse(value))
            out.insert(*statsKey, *stats);
    }
    return out;
}

Task<QHash<FastStatsKey, FastStats>> NativeAudioIO::fastStats() {
    QVariant answer;
    try {
        answer = co_await callHost(m_channel, QStringLiteral("fastStats"), QVariant());
    } catch (const AudioIOException&) {
        // Read every half second: a host without fast players simply has none to report.
        co_return QHash<FastStatsKey, FastStats>();
    }
    QHash<FastStatsKey, FastStats> stats = parseFastStats(answer);
    // Done here and not in parseFastStats, which leaves the times as the host gave them. The loop
    // takes references, so the change is made in the hash itself.
    for (FastStats& read : stats)
        if (read.playedAtUs)
            read.playedAtUs = double(AudioClock::fromMonotonicUs(*read.playedAtUs));
    co_return stats;
}

Task<QHash<FastStatsKey, FastAnchor>> NativeAudioIO::fastAnchors() {
    QVariant answer;
    try {
        answer = co_await callHost(m_channel, QStringLiteral("fastAnchors"), QVariant());
    } catch (const AudioIOException&) {
        co_return QHash<FastStatsKey, FastAnchor>();
    }
    QHash<FastStatsKey, FastAnchor> out;
    for (const auto& [name, value] : keyedEntries(answer)) {
        const std::optional<FastStatsKey> key = statsKeyOf(name.toString());
        const QVariantList pair = value.toList();
        // Each value must be a list of exactly two numbers, the position first and the capture
        // time second.
        if (!key || pair.size() != 2)
            continue;
        const std::optional<std::int64_t> position = integerOf(pair[0]);
        const std::optional<std::int64_t> captured = integerOf(pair[1]);
        // The position has to fit an unsigned 32-bit number: 4294967295 is kept, while 4294967296
        // drops the entry, as the cast below would wrap it to 0. A capture time of 0 or less is
        // dropped as well.
        if (!position || *position < 0 || *position > 0xFFFFFFFFLL || !captured || *captured <= 0)
            continue;
        out.insert(*key, FastAnchor{std::uint32_t(*position), AudioClock::fromMonotonicUs(double(*captured))});
    }
    co_return out;
}

Task<bool> NativeAudioIO::fastSend(QString peer, QString source, int stream, std::optional<FastUdp> udp) {
    QVariantMap arguments = fastKey(peer, stream);
    arguments.insert(QStringLiteral("source"), source);
    if (udp)
        arguments.insert(QStringLiteral("udp"), udp->toNative());
    try {
        // Read by boolOf, so a host that answers with nothing counts as not sending.
        co_return boolOf(co_await callHost(m_channel, QStringLiteral("fastSend"), arguments));
    } catch (const AudioIOException& e) {
        LoggingService::debug(QStringLiteral("fastSend: ") + e.message, kTag);
        co_return false;
    }
}

Task<std::optional<FastUdpPlace>> NativeAudioIO::fastUdpPlace() {
    // Copied before the await, so that no member is read once the answer arrives.
    const InterfaceLister interfaces = m_interfaces;
    QVariant answer;
    try {
        answer = co_await callHost(m_channel, QStringLiteral("fastUdp"), QVariant());
    } catch (const AudioIOException& e) {
        LoggingService::debug(QStringLiteral("fastUdp: ") + e.message, kTag);
        co_return std::nullopt;
    }
    const std::optional<std::int64_t> port = integerOf(answer);
    // A port of 0 or below, or an answer that is no number, means there is no place to offer, and
    // the interfaces are not listed at all.
    if (!port || *port <= 0)
        co_return std::nullopt;
    QList<InterfaceAddresses> listed;
    // A lister that throws leaves the list empty and so ends like a machine without usable
    // addresses: the result is nothing, not an exception. An empty function object is never called
    // and ends the same way.
    try {
        listed = interfaces ? interfaces() : QList<InterfaceAddresses>();
    } catch (const std::exception& e) {
        LoggingService::debug(QStringLiteral("listing the interfaces failed: ") + QString::fromUtf8(e.what()), kTag);
    }
    const QStringList ips = soundAddresses(listed);
    if (ips.isEmpty())
        co_return std::nullopt;
    co_return FastUdpPlace{int(*port), ips};
}

Task<void> NativeAudioIO::fastUdpHello(std::int64_t tag, FastUdpPlace place) {
    const QVariantMap arguments{{QStringLiteral("tag"), qint64(tag)},
                                {QStringLiteral("port"), place.port},
                                {QStringLiteral("ips"), place.ips}};
    co_await callIgnoringFailure(m_channel, QStringLiteral("fastUdpHello"), arguments);
}

Task<bool> NativeAudioIO::ownCopy(std::optional<double> ms) {
    // Null stops the own copy.
    const QVariantMap arguments{{QStringLiteral("ms"), ms ? QVariant(*ms) : QVariant()}};
    try {
        co_return boolOf(co_await callHost(m_channel, QStringLiteral("ownCopy"), arguments));
    } catch (const std::exception& e) {
        LoggingService::debug(QStringLiteral("ownCopy: ") + QString::fromUtf8(e.what()), kTag);
    } catch (...) {
        LoggingService::debug(QStringLiteral("ownCopy failed"), kTag);
    }
    // Reached only after a handler above has logged. Every failure ends here as false, not just
    // AudioIOException as in fastPlay.
    co_return false;
}

Task<std::optional<FastStats>> NativeAudioIO::ownCopyStats() {
    try {
        const QVariant answer = co_await callHost(m_channel, QStringLiteral("ownStats"), QVariant());
        co_return FastStats::parse(answer);
    } catch (const std::exception& e) {
        LoggingService::debug(QStringLiteral("ownStats: ") + QString::fromUtf8(e.what()), kTag);
    } catch (...) {
        LoggingService::debug(QStringLiteral("ownStats failed"), kTag);
    }
    co_return std::nullopt;
}

Task<QVariant> NativeAudioIO::installVirtualMic() {
    // The answer is handed on as the host gave it, and a host error is thrown to the caller.
    co_return co_await callHost(m_channel, QStringLiteral("installVirtualMic"), QVariant());
}

Task<void> NativeAudioIO::openSettings(QString what) {
    const QVariantMap arguments{{QStringLiteral("what"), what}};
    co_await callHost(m_channel, QStringLiteral("openAudioSettings"), arguments);
}

// Qt calls this for each new connection to a signal of this object. Only the two capture signals
// open the stream, so an instance used just for playing never subscribes.
void NativeAudioIO::connectNotify(const QMetaMethod& signal) {
    if (signal == QMetaMethod::fromSignal(&AudioIO::captured) || signal == QMetaMethod::fromSignal(&AudioIO::captureEnded))
        listen();
}

void NativeAudioIO::listen() {
    // The first test keeps a second listener from opening another subscription, which would
    // deliver every event twice. The second covers an instance made without a messenger.
    if (m_subscription || !m_events)
        return;
    m_subscription = m_events->listen();
    connect(m_subscription.get(), &toolkit::EventSubscription::event, this, &NativeAudioIO::event);
}

void NativeAudioIO::event(const QVariant& event) {
    // An event may carry "ended", "samples" or both. The end is reported first, and an event
    // without samples stops after that.
    if (event.typeId() != QMetaType::QVariantMap)
        return;
    const QVariantMap map = event.toMap();
    const QVariant ended = map.value(QStringLiteral("ended"));
    if (ended.typeId() == QMetaType::QString) {
        // Cleared before the signal goes out, so a directly connected slot that calls hushSound in
        // reply only stores the choice and does not restart the capture that has just ended.
        if (ended.toString() == QLatin1String("system"))
            m_capturingSystem = false;
        emit captureEnded(ended.toString());
    }
    const QVariant samples = map.value(QStringLiteral("samples"));
    if (samples.typeId() != QMetaType::QByteArray)
        return;
    AudioCaptured chunk;
    const QVariant source = map.value(QStringLiteral("source"));
    // A chunk that does not name its source counts as the microphone's.
    chunk.source = source.typeId() == QMetaType::QString ? source.toString() : QStringLiteral("mic");
    const QVariant channels = map.value(QStringLiteral("channels"));
    // Stricter than integerOf: only Int and LongLong are accepted, so a channel count sent as the
    // double 2.0 is read as 1.
    chunk.channels = channels.typeId() == QMetaType::Int || channels.typeId() == QMetaType::LongLong
                         ? int(channels.toLongLong())
                         : 1;
    chunk.samples = int16View(samples.toByteArray());
    emit captured(chunk);
}

std::unique_ptr<AudioIO> createAudioIO(QObject* parent) {
    // The messenger is passed on even when it is null, and the constructor then does without
    // capture events, so the caller gets an object either way.
    return std::make_unique<NativeAudioIO>(PlatformChannels::messenger(), machineInterfaces, parent);
}

} // namespace parvolan
