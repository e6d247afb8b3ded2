/*
 * Gets a track's loudness outline from the host and refolds outlines to other bar counts. A load
 * goes through a cache keyed by path, whose loader runs decode; that awaits the host call and
 * accepts the answer only as a list of exactly kBars finite numbers. The constructor registers a
 * callback that clears the cache and the destructor removes it, so the callback does not outlive
 * the object it points to.
 */
#include "app/services/media/audio_waveforms.h"

#include "app/core/host/platform_channels.h"
#include "app/core/log/logging_service.h"
#include "toolkit/method_channel.h"

#include <cmath>

namespace parvolan {

namespace {

Task<std::optional<QList<double>>> decode(AudioWaveforms::HostWaveform host, QString path) {
    QVariant answer;
    try {
        auto call = host(path, AudioWaveforms::kBars);
        answer = co_await std::move(call);
    } catch (const toolkit::PlatformException& e) {
        LoggingService::warning(QStringLiteral("Waveform failed for %1: %2").arg(path, e.message()),
                                QStringLiteral("AudioWaveforms"));
        co_return std::nullopt;
    } catch (const toolkit::MissingPluginException&) {
        co_return std::nullopt;
    }
    const QVariantList list = answer.toList();
    if (answer.typeId() != QMetaType::QVariantList || list.size() != AudioWaveforms::kBars)
        co_return std::nullopt;
    QList<double> heights;
    heights.reserve(list.size());
    for (const QVariant& value : list) {
        bool ok = false;
        const double height = value.toDouble(&ok);
        const int type = value.typeId();
        if (!ok || !std::isfinite(height) || (type != QMetaType::Double && type != QMetaType::Int && type != QMetaType::LongLong))
            co_return std::nullopt;
        heights.append(std::clamp(height, 0.0, 1.0));
    }
    co_return heights;
}

} // namespace

AudioWaveforms::AudioWaveforms(HostWaveform host)
    : m_host(std::move(host))
    , m_cache(24, 30'720, 1, 8, [](const QList<double>& values) { return qint64(values.size()) * 8; }) {
    m_spare = SpareCaches::add(QStringLiteral("waveforms"), [this] { clearMemoryCache(); });
}

AudioWaveforms::~AudioWaveforms() { SpareCaches::remove(m_spare); }

AudioWaveforms::HostWaveform AudioWaveforms::overHostChannel() {
    return [](QString path, int bars) -> Task<QVariant> {
        const toolkit::MethodChannel channel = PlatformChannels::method(QStringLiteral("parvolan/media_tools"));
        auto call = channel.call(QStringLiteral("waveform"), QVariantMap{{QStringLiteral("path"), path}, {QStringLiteral("bars"), bars}});
        co_return co_await std::move(call);
    };
}

Task<std::optional<QList<double>>> AudioWaveforms::load(QString path) {
    HostWaveform host = m_host;
    // The loader captures copies instead of this, and decode takes its arguments by value, so they
    // live on in its coroutine frame.
    return m_cache.load(path, [host, path]() { return decode(host, path); });
}

void AudioWaveforms::clearMemoryCache() { m_cache.clearResults(); }

QList<double> AudioWaveforms::fold(const QList<double>& values, int bars) {
    QList<double> folded;
    const qsizetype n = values.size();
    if (bars <= 0 || n == 0)
        return folded;
    folded.reserve(bars);
    for (int i = 0; i < bars; ++i) {
        const qsizetype start = qsizetype(i) * n / bars;
        // Start rounds down and end rounds up, so no value is skipped: 5 values in 2 bars give [0,
        // 3) and [2, 5), sharing value 2.
        qsizetype end = (qsizetype(i + 1) * n + bars - 1) / bars;
        end = std::clamp(end, start + 1, n);
        double peak = 0.0;
        for (qsizetype j = start; j < end; ++j)
            peak = std::max(peak, values[j]);
        folded.append(peak);
    }
    return folded;
}

} // namespace parvolan
