#include "host/hearing/audio_pcm.h"

#include "host/media/audio_samples.h"
#include "host/velk_answer.h"

#include <QVariantMap>

#include <algorithm>
#include <cmath>
#include <optional>

namespace parvolan {

namespace {

// A number of any kind as a whole number, cut toward zero; none for anything else. Kept inside
// ±2^52 so that every later sum stays exact.
std::optional<qint64> wholeNumber(const QVariant& value) {
    constexpr double kLargest = 4503599627370496.0;
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double: {
        const double number = value.toDouble();
        if (std::isnan(number))
            return std::nullopt;
        return qint64(std::trunc(std::clamp(number, -kLargest, kLargest)));
    }
    default: return std::nullopt;
    }
}

toolkit::MethodOutcome info(const QString& path) {
    const media::SoundOverview overview = media::soundOverview(path);
    return QVariant(QVariantMap{{QStringLiteral("durationMs"), overview.durationMs},
                                {QStringLiteral("audio"), overview.audio}});
}

toolkit::MethodOutcome pcm(const QString& path, qint64 startMs, qint64 lengthMs) {
    const std::optional<QByteArray> samples = media::soundSlice(path, startMs, lengthMs);
    return samples ? QVariant(*samples) : QVariant();
}

} // namespace

AudioPcm::AudioPcm(toolkit::BinaryMessenger& messenger)
    : m_channel(messenger, QStringLiteral("parvolan/hearing"))
    , m_self(std::make_shared<AudioPcm*>(this)) {
    m_channel.setMethodCallHandler(
        [self = std::weak_ptr<AudioPcm*>(m_self)](const toolkit::MethodCall& call, toolkit::MethodResult result) {
            if (const auto alive = self.lock())
                (*alive)->handle(call, result);
        });
}

void AudioPcm::handle(const toolkit::MethodCall& call, const toolkit::MethodResult& result) {
    // Without a path there is nothing to look at, whatever the method.
    const QVariantMap arguments = call.arguments.typeId() == QMetaType::QVariantMap ? call.arguments.toMap() : QVariantMap();
    const QVariant path = arguments.value(QStringLiteral("path"));
    if (path.typeId() != QMetaType::QString) {
        result.success(QVariant());
        return;
    }
    if (call.method == QLatin1String("info")) {
        velkAnswer(result, [path = path.toString()] { return info(path); });
    } else if (call.method == QLatin1String("pcm")) {
        // A start before the beginning is the beginning: decoders have no meaning for it.
        const qint64 startMs = std::max<qint64>(0, wholeNumber(arguments.value(QStringLiteral("startMs"))).value_or(0));
        const qint64 lengthMs = std::clamp<qint64>(
            wholeNumber(arguments.value(QStringLiteral("lengthMs"))).value_or(kLongestSliceMs), 0, kLongestSliceMs);
        velkAnswer(result, [path = path.toString(), startMs, lengthMs] { return pcm(path, startMs, lengthMs); });
    } else {
        result.notImplemented();
    }
}

} // namespace parvolan
