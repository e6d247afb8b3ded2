/*
 * Builds the sentences shown for a lend and for the question put to the owner, checks the volumes
 * another device reports, and lists the words this computer announces. The texts test for "mic"
 * and "sound" and treat whatever is left as the speaker. Nothing here keeps state: each result
 * comes from the record's fields or the arguments alone.
 */
#include "app/services/sound_engine/sound_model.h"

#include <QJsonValue>

#include <algorithm>
#include <cmath>

namespace parvolan {

QString AudioLend::text() const {
    if (kind == QLatin1String("mic"))
        return name + QStringLiteral(" is using your microphone");
    if (kind == QLatin1String("sound"))
        return name + QStringLiteral(" is hearing your sound");
    return name + QStringLiteral(" is playing on your speaker");
}

// The person answering sits at a computer, so the question names this computer.
QString AudioAsk::call() const {
    if (what == QLatin1String("mic"))
        return name + QStringLiteral(" wants to use this computer's microphone");
    if (what == QLatin1String("sound"))
        return name + QStringLiteral(" wants to hear this computer's sound");
    return name + QStringLiteral(" wants to play on this computer's speaker");
}

namespace {

// A missing value, a wrong type or NaN plays unchanged; 3.5 becomes 2.0 and -1 becomes 0.0. NaN is
// caught first because std::clamp would hand it back.
double reportedVolume(const QJsonValue& value) {
    if (!value.isDouble() || std::isnan(value.toDouble()))
        return 1.0;
    return std::clamp(value.toDouble(), 0.0, 2.0);
}

} // namespace

AudioTune AudioTune::fromReport(const QJsonObject& report) {
    AudioTune tune;
    tune.sound = reportedVolume(report.value(QLatin1String("sound")));
    tune.mic = reportedVolume(report.value(QLatin1String("mic")));
    const QJsonValue speaker = report.value(QLatin1String("speaker"));
    // Only an explicit false clears it, so a report without the key keeps true; "pick" below needs
    // an explicit true.
    tune.speaker = !(speaker.isBool() && !speaker.toBool());
    const QJsonValue pick = report.value(QLatin1String("pick"));
    tune.pick = pick.isBool() && pick.toBool();
    return tune;
}

QStringList capabilityWords(bool hasMic, bool systemAudio, bool speaker, bool soundHere) {
    QStringList words;
    if (hasMic)
        words.append(QStringLiteral("mic"));
    if (systemAudio)
        words.append(QStringLiteral("sound"));
    if (speaker)
        words.append(QStringLiteral("speaker"));
    // This computer can always keep its own sound off its speakers.
    words.append(QStringLiteral("hush"));
    // soundHereOn() reads "hush" without "away" as sound playing here.
    if (!soundHere)
        words.append(QStringLiteral("away"));
    return words;
}

} // namespace parvolan
