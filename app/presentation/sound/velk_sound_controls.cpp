/*
 * Turns the sound engine's state into values and maps for QML, and turns the controls' changes
 * back into engine calls. Readers ask the engine on each call; engine revisions and local changes
 * both pass through changed(), which makes bindings read again. Whatever concerns the chosen
 * device first translates the fingerprint through key() and stops when that is empty. The group's
 * loudest, fractions and new volumes all derive from playing(). Adding the virtual microphone runs
 * as a detached task that reaches this object only through a shared holder, since the object may
 * be gone when the task ends.
 */
#include "app/presentation/sound/velk_sound_controls.h"

#include "app/core/async/detached.h"
#include "app/core/log/logging_service.h"
#include "app/presentation/sound/sound_context.h"
#include "app/services/sound_engine/sound_engine.h"
#include "app/services/live/live_things.h"
#include "app/services/sound_live/sound_live_feature.h"
#include "app/services/sound_sharing/audio_io.h"

#include <algorithm>
#include <cmath>

namespace parvolan {

namespace {

const QString kControlsTag = QStringLiteral("Sound controls");

// An unknown name gives nullopt: shareVolume() then answers "not shown" and setShareVolume() does
// nothing.
std::optional<SoundShare> shareNamed(const QString& name) {
    if (name == QLatin1String("hearIt"))
        return SoundShare::hearIt;
    if (name == QLatin1String("playOnIt"))
        return SoundShare::playOnIt;
    if (name == QLatin1String("itsMic"))
        return SoundShare::itsMic;
    if (name == QLatin1String("myMic"))
        return SoundShare::myMic;
    return std::nullopt;
}

// This computer's sound or microphone playing on the device: the device's own volumes count.
bool playsThere(SoundShare share) { return share == SoundShare::playOnIt || share == SoundShare::myMic; }

// The clamp comes before the rounding, so 1.256 reads "126%" while 3.0 reads "200%".
QString percentOf(double volume) {
    return QString::number(std::lround(std::clamp(volume, 0.0, 2.0) * 100)) + QLatin1Char('%');
}

} // namespace

// Owned jointly by the row and a running install task. The QPointer turns null when the row is
// destroyed, so the task can outlive it.
struct VelkSoundControls::Install {
    QPointer<VelkSoundControls> row;
};

// A state without a case of its own, "missing" among them, falls through to the last return, which
// offers the Add button.
VelkSoundControls::VirtualMicWords VelkSoundControls::virtualMicWords(const QString& state) {
    const QString title = QStringLiteral("Parvolan Mic and Speaker");
    if (state == QLatin1String("unsupported"))
        return {};
    if (state == QLatin1String("ready"))
        return {QStringLiteral("Parvolan Mic and Speaker are added"),
                QStringLiteral("Every app can pick them, like any mic or speaker. A phone's microphone is heard as "
                               "Parvolan Mic; what plays on Parvolan Speaker goes to the phone when this computer's "
                               "sound does."),
                QString(), true};
    if (state == QLatin1String("restart"))
        return {title, QStringLiteral("Added. It shows up after a restart of the computer."), QString(), false};
    if (state == QLatin1String("update"))
        return {title, QStringLiteral("Other apps can't see them yet. Update to fix that."), QStringLiteral("Update"),
                false};
    return {title, QStringLiteral("Lets every app on this computer use a connected phone's microphone and speaker."),
            QStringLiteral("Add"), false};
}

// The loudest lands on `value` and the others scale with it: 0.5 and 1.0 set to 0.6 become 0.3 and
// 0.6. The result has the length and order of the input, and setGroupVolume() relies on that to
// match volumes to devices by index.
QList<double> VelkSoundControls::groupVolumes(const QList<double>& volumes, double value) {
    double master = 0;
    for (const double volume : volumes)
        master = std::max(master, volume);
    QList<double> set;
    // Below 0.001 the group counts as silent: there are no proportions to keep, and dividing by
    // the loudest would blow up or fail.
    for (const double volume : volumes)
        set.append(master > 0.001 ? volume * value / master : value);
    return set;
}

// An empty result leaves the row without an error. Plain exceptions come here with an empty code
// and so do show their words.
QString VelkSoundControls::installFailure(const QString& code, const QString& why) {
    // The person closed the system's prompt: nothing went wrong.
    if (code == QLatin1String("cancelled"))
        return {};
    return QStringLiteral("Could not add it: ") + why;
}

VelkSoundControls::VelkSoundControls(QObject* parent) : VelkSoundControls(SoundContext::current().engine, parent) {}

// The counter is connected here, before a binding can connect to this object. Direct connections
// run in the order they were made, so a binding woken by changed() already reads the new
// m_revision.
VelkSoundControls::VelkSoundControls(SoundEngine* engine, QObject* parent)
    : QObject(parent), m_engine(engine), m_install(std::make_shared<Install>()) {
    m_install->row = this;
    // A count of the changes: bindings are woken by the signal itself, the number only has to
    // be there to read.
    connect(this, &VelkSoundControls::changed, this, [this] { ++m_revision; });
    // The engine may be null; the readers below then give fallback values.
    if (m_engine)
        connect(m_engine, &SoundEngine::revisionChanged, this, &VelkSoundControls::changed);
}

VelkSoundControls::~VelkSoundControls() = default;

void VelkSoundControls::setFingerprint(const QString& fingerprint) {
    if (m_fingerprint == fingerprint)
        return;
    m_fingerprint = fingerprint;
    emit changed();
}

// The engine's name for the chosen device. It is empty without a fingerprint or a lookup function,
// and callers take that as no device.
QString VelkSoundControls::key() const {
    const SoundDeviceNames& names = SoundContext::current().names;
    return names.keyOf && !m_fingerprint.isEmpty() ? names.keyOf(m_fingerprint) : QString();
}

bool VelkSoundControls::soundHere() const { return m_engine && m_engine->soundHere(); }

bool VelkSoundControls::micToSpeaker() const { return !m_engine || m_engine->micToSpeaker(); }

// An invalid QVariant means there is no answer (no engine, no device, or the engine does not
// know), which must stay distinct from false.
QVariant VelkSoundControls::soundHereOn() const {
    const QString device = key();
    if (!m_engine || device.isEmpty())
        return {};
    const std::optional<bool> on = m_engine->soundHereOn(device);
    return on ? QVariant(*on) : QVariant();
}

QString VelkSoundControls::virtualMic() const {
    return m_engine ? m_engine->hardware().virtualMic : QStringLiteral("unsupported");
}

// Keeps the order of the engine's devices() and copies the values, so the result is a snapshot
// that later engine calls do not alter.
std::vector<VelkSoundControls::Speaker> VelkSoundControls::playing() const {
    std::vector<Speaker> playing;
    if (!m_engine)
        return playing;
    for (const AudioPeer& peer : m_engine->devices()) {
        if (m_engine->shareState(peer.id, SoundShare::playOnIt).state != AudioState::on)
            continue;
        // A device that has not said its volumes yet still plays this computer's sound: it counts
        // at 100%, in the group and towards its loudest.
        const std::optional<AudioTune> tune = m_engine->tuneOn(peer.id);
        playing.push_back({peer.id, peer.name, tune ? tune->sound : 1.0});
    }
    return playing;
}

QVariantList VelkSoundControls::speakers() const {
    QVariantList speakers;
    const std::vector<Speaker> group = playing();
    const double most = loudest(group);
    for (const Speaker& speaker : group) {
        // The fraction is relative to the loudest, not to 100%: volumes 0.4 and 0.8 give 0.5 and
        // 1.0. A group that is all but silent gets 0 instead of a division by nearly nothing.
        const double fraction = most > 0.001 ? std::clamp(speaker.volume / most, 0.0, 1.0) : 0.0;
        speakers.append(QVariantMap{{QStringLiteral("id"), speaker.id},
                                    {QStringLiteral("name"), speaker.name},
                                    {QStringLiteral("volume"), speaker.volume},
                                    {QStringLiteral("fraction"), fraction},
                                    {QStringLiteral("text"), speaker.name + QLatin1Char(' ') + percentOf(speaker.volume)}});
    }
    return speakers;
}

// Starts from 0, so an empty group gives 0.
double VelkSoundControls::loudest(const std::vector<Speaker>& group) {
    double most = 0;
    for (const Speaker& speaker : group)
        most = std::max(most, speaker.volume);
    return most;
}

double VelkSoundControls::master() const { return loudest(playing()); }

// The volume has two sources. For playOnIt and myMic it is what the device reported about itself;
// for hearIt and itsMic it is the volume of the engine's route at the first of the share's points.
QVariantMap VelkSoundControls::shareVolume(const QString& name) const {
    const std::optional<SoundShare> share = shareNamed(name);
    const QString device = key();
    if (!m_engine || !share || device.isEmpty())
        return {{QStringLiteral("shown"), false}};
    double volume = 1.0;
    if (playsThere(*share)) {
        const std::optional<AudioTune> tune = m_engine->tuneOn(device);
        // The device has not said its volumes yet: nothing to show.
        if (!tune)
            return {{QStringLiteral("shown"), false}};
        volume = *share == SoundShare::myMic ? tune->mic : tune->sound;
    } else {
        volume = m_engine->route(m_engine->sharePoints(device, *share).first).volume;
    }
    // Clamped once here, so the value and its text agree on the same range of 0 to 2.
    volume = std::clamp(volume, 0.0, 2.0);
    return {{QStringLiteral("shown"), true},
            {QStringLiteral("value"), volume},
            {QStringLiteral("text"), percentOf(volume)},
            {QStringLiteral("levelId"), SoundLiveFeature::levelId(device, *share)}};
}

// Writes to the same place shareVolume() reads from: the device's own tune when the sound plays
// there, otherwise the volume at the share's first point.
void VelkSoundControls::setShareVolume(const QString& name, double value) {
    const std::optional<SoundShare> share = shareNamed(name);
    const QString device = key();
    if (!m_engine || !share || device.isEmpty())
        return;
    if (playsThere(*share))
        m_engine->tuneVolumeOn(device, *share == SoundShare::myMic ? QStringLiteral("mic") : QStringLiteral("sound"), value);
    else
        m_engine->setVolume(m_engine->sharePoints(device, *share).first, value);
}

void VelkSoundControls::setGroupVolume(double value) {
    if (!m_engine)
        return;
    // The group is read once, before the first engine call. The new volumes then all come from the
    // same starting values, and an early change cannot skew the proportions of the later ones.
    const QVariantList group = speakers();
    QList<double> volumes;
    for (const QVariant& speaker : group)
        volumes.append(speaker.toMap().value(QStringLiteral("volume")).toDouble());
    const QList<double> set = groupVolumes(volumes, value);
    for (int i = 0; i < group.size(); ++i)
        m_engine->tuneVolumeOn(group[i].toMap().value(QStringLiteral("id")).toString(), QStringLiteral("sound"), set[i]);
}

void VelkSoundControls::setSoundHere(bool on) {
    if (m_engine)
        m_engine->setSoundHere(on);
}

void VelkSoundControls::askSoundHere(bool on) {
    const QString device = key();
    if (m_engine && !device.isEmpty())
        m_engine->askSoundHere(device, on);
}

// The engine answers with a task; it runs detached, so the caller does not wait for it.
void VelkSoundControls::setMicToSpeaker(bool on) {
    if (m_engine)
        startDetached(m_engine->setMicToSpeaker(on), kControlsTag);
}

QString VelkSoundControls::shortName(const QString& name) {
    return shortDeviceName(name);
}

// The error of the last attempt takes the place of the state's text until the next attempt clears
// it.
QVariantMap VelkSoundControls::virtualMicRow() const {
    const VirtualMicWords words = virtualMicWords(virtualMic());
    return {{QStringLiteral("title"), words.title},
            {QStringLiteral("text"), m_installError.isEmpty() ? words.text : m_installError},
            {QStringLiteral("failed"), !m_installError.isEmpty() && !words.ready},
            {QStringLiteral("button"), words.button},
            {QStringLiteral("ready"), words.ready}};
}

void VelkSoundControls::installVirtualMic() {
    if (!m_engine || m_installing)
        return;
    // Busy is set and the old error cleared before the task starts, so whatever the task reports,
    // however soon, is what the row shows last.
    m_installing = true;
    m_installError.clear();
    emit changed();
    startDetached(install(m_install, m_engine), kControlsTag);
}

// Static, with its parameters taken by value: the coroutine keeps its own copies and never touches
// `this`, which may be destroyed while the system's prompt is open.
Task<void> VelkSoundControls::install(std::shared_ptr<Install> state, QPointer<SoundEngine> engine) {
    QString failure;
    try {
        if (engine)
            co_await engine->installVirtualMic();
    } catch (const AudioIOException& e) {
        // The log gets the code of a cancelled prompt too, though the row shows nothing for it.
        LoggingService::info(QStringLiteral("The virtual microphone was not added: ") + e.code, kControlsTag);
        failure = installFailure(e.code, e.message);
    } catch (const std::exception& e) {
        LoggingService::info(QStringLiteral("The virtual microphone was not added: ") + QString::fromUtf8(e.what()),
                             kControlsTag);
        failure = installFailure(QString(), QString::fromUtf8(e.what()));
    }
    // The row may have gone while the system asked.
    if (VelkSoundControls* row = state->row) {
        // Success and both kinds of caught failure meet here, so the busy state ends in each case.
        // On success `failure` is still empty and leaves no error.
        row->m_installing = false;
        row->m_installError = failure;
        emit row->changed();
    }
}

} // namespace parvolan
