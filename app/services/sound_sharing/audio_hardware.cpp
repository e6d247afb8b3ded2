/*
 * Turns the host's status map into an `AudioHardware`, one key at a time, an absent or null value
 * leaving the default. A text of the wrong type throws, while a flag of the wrong type quietly
 * keeps its default.
 */
#include "app/services/sound_sharing/audio_hardware.h"

#include <stdexcept>

namespace parvolan {

namespace {

// A null counts as missing, as the host's codec writes an unknown value.
bool isMissingStatus(const QVariant& value) {
    return !value.isValid() || value.typeId() == QMetaType::Nullptr;
}

QString statusText(const QVariantMap& map, const QString& key, const QString& fallback) {
    const QVariant value = map.value(key);
    if (isMissingStatus(value))
        return fallback;
    if (value.typeId() != QMetaType::QString)
        throw std::invalid_argument("The host's sound status holds a value of the wrong kind");
    return value.toString();
}

// Needs a real boolean: a 1 or the text "true" gives false, as does a missing key, whose invalid
// value has no Bool type.
bool statusIsTrue(const QVariantMap& map, const QString& key) {
    const QVariant value = map.value(key);
    return value.typeId() == QMetaType::Bool && value.toBool();
}

bool statusIsFalse(const QVariantMap& map, const QString& key) {
    const QVariant value = map.value(key);
    return value.typeId() == QMetaType::Bool && !value.toBool();
}

} // namespace

AudioHardware AudioHardware::parse(const std::optional<QVariantMap>& map) {
    AudioHardware hardware;
    if (!map)
        return hardware;
    hardware.mic = statusText(*map, QStringLiteral("mic"), hardware.mic);
    hardware.systemAudio = statusIsTrue(*map, QStringLiteral("systemAudio"));
    hardware.systemAudioAccess = statusText(*map, QStringLiteral("systemAudioAccess"), hardware.systemAudioAccess);
    hardware.virtualMic = statusText(*map, QStringLiteral("virtualMic"), hardware.virtualMic);
    // Tested for false rather than true, because a speaker is assumed until the host denies it: a
    // missing key gives true here and false for the other flags.
    hardware.speaker = !statusIsFalse(*map, QStringLiteral("speaker"));
    hardware.fastPlay = statusIsTrue(*map, QStringLiteral("fastPlay"));
    hardware.fastSend = statusIsTrue(*map, QStringLiteral("fastSend"));
    hardware.fastUdp = statusIsTrue(*map, QStringLiteral("fastUdp"));
    return hardware;
}

} // namespace parvolan
