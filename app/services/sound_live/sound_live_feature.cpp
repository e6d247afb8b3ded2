/*
 * Shows the sound engine's shares as tiles on the device pages and turns clicks on them back into
 * engine calls. Pages and engine name a device differently, so ids pass through m_names on the way
 * in and out. No share state is kept here: each call reads it from the engine, whose
 * revisionChanged is passed on as changed so that the pages can read again. The kTiles table ties
 * a page's ability to the engine's share, and sharesWith decides which of its rows a device gets.
 */
#include "app/services/sound_live/sound_live_feature.h"

#include "app/core/async/detached.h"
#include "app/services/sound_engine/sound_engine.h"

#include <QPointer>

#include <algorithm>

namespace parvolan {

namespace {

const QString kLiveTag = QStringLiteral("Sound tiles");

// One row ties an ability to its share and to the texts of its tile. The texts are read with
// fromLatin1, so they must stay within Latin-1.
struct ShareTile {
    DeviceAbility ability;
    SoundShare share;
    const char* icon;
    const char* label;
    const char* hint;
    SoundTone tone;
    // What the share's running state is called: sound plays, a microphone is live.
    const char* running;
};

// In the order the tiles show.
const ShareTile kTiles[] = {
    {DeviceAbility::Speaker, SoundShare::playOnIt, "volumeUp", "Speaker", "Play this computer's sound on it", SoundTone::Sound, "Playing"},
    {DeviceAbility::Hear, SoundShare::hearIt, "musicNote", "Hear it", "Its sound plays on this computer", SoundTone::Sound, "Playing"},
    {DeviceAbility::Mic, SoundShare::itsMic, "mic", "Microphone", "Talk into it, this computer hears you", SoundTone::Mic, "Live"},
    {DeviceAbility::LendMic, SoundShare::myMic, "mic", "Your mic", "This computer's microphone, heard on it", SoundTone::Mic, "Live"},
};

// Null for an ability that has no row in kTiles; act relies on this to ignore abilities that are
// not sound shares.
const ShareTile* tileOf(DeviceAbility ability) {
    for (const ShareTile& tile : kTiles)
        if (tile.ability == ability)
            return &tile;
    return nullptr;
}

// Every kind other than "computer" and "browser" becomes "phone", so sharesWith is given only the
// three words it knows.
QString wordOf(const QString& kind) {
    if (kind == QLatin1String("computer") || kind == QLatin1String("browser"))
        return kind;
    return QStringLiteral("phone");
}

// The line under a tile's label. The engine's own text wins while a share starts, waits or has
// failed; a stopped share shows the hint. A running speaker with a delay of 45 reads "Playing  ·
// 45 ms", and without a known delay above zero just "Playing".
QString detailOf(const SoundShareState& state, const ShareTile& tile) {
    switch (state.state) {
    case AudioState::failed:
        return state.text.value_or(QStringLiteral("Stopped"));
    case AudioState::starting:
    case AudioState::waiting:
        return state.text.value_or(QStringLiteral("Starting"));
    case AudioState::on: {
        QString detail = QString::fromLatin1(tile.running);
        if (state.ms && *state.ms > 0)
            detail += QStringLiteral("  \u00b7  %1 ms").arg(*state.ms);
        return detail;
    }
    case AudioState::off:
        break;
    }
    return QString::fromLatin1(tile.hint);
}

// A failed share counts too, since only off is left out, so a device that has dropped off the
// engine's list keeps its tiles while one of them has a failure to show.
bool anyShareLive(SoundEngine& engine, const QString& key) {
    for (const SoundShare share : {SoundShare::hearIt, SoundShare::playOnIt, SoundShare::itsMic, SoundShare::myMic})
        if (engine.shareState(key, share).state != AudioState::off)
            return true;
    return false;
}

} // namespace

SoundLiveFeature::SoundLiveFeature(SoundEngine& engine, SoundDeviceNames names, InStepMs inStepMs, Levels levels,
                                   QObject* parent)
    : LiveFeature(parent), m_engine(engine), m_names(std::move(names)), m_inStepMs(std::move(inStepMs)),
      m_levels(std::move(levels)) {
    // Signal to signal: any new revision of the engine tells the pages to read everything again,
    // so nothing here has to work out which tile changed.
    connect(&engine, &SoundEngine::revisionChanged, this, &LiveFeature::changed);
}

// Held to 0..1 whatever the source gives; without a source, or for a tile or lend with no meter,
// the level is 0.
double SoundLiveFeature::level(const QString& levelId) const {
    if (!m_levels || levelId.isEmpty())
        return 0.0;
    return std::clamp(m_levels(levelId), 0.0, 1.0);
}

QList<SoundShare> SoundLiveFeature::sharesWith(SoundEngine& engine, const QString& key, const QString& word) {
    // Nothing is offered that could not start: no sound moves here, or the device takes no sound.
    if (!engine.movesSound())
        return {};
    const QList<AudioPeer> devices = engine.devices();
    const auto listed = std::find_if(devices.begin(), devices.end(), [&key](const AudioPeer& peer) { return peer.id == key; });
    // A device the engine does not list cannot be dialed, so nothing starts with it; but one
    // whose share still runs or is asked keeps its tiles, or nothing on its page could stop it.
    if (listed == devices.end() && !anyShareLive(engine, key))
        return {};
    // An unlisted device gets this far only through a live share. It has no words to read, and the
    // end iterator must not be dereferenced, so it takes the usual set below.
    QStringList words = listed == devices.end() ? QStringList() : listed->has;
    // A device that has not said what it can is offered what such a device usually can.
    if (words.isEmpty()) {
        // A silent phone or computer is taken to have speaker, sound and mic, but a silent browser
        // only a speaker, so it is not offered hearIt or itsMic.
        words = {QStringLiteral("speaker")};
        if (word != QLatin1String("browser"))
            words << QStringLiteral("sound") << QStringLiteral("mic");
    }
    QList<SoundShare> shares;
    if (words.contains(QStringLiteral("sound")))
        shares.append(SoundShare::hearIt);
    // Playing on the device also needs this computer to capture its own system sound; a speaker at
    // the far end is not enough.
    if (words.contains(QStringLiteral("speaker")) && engine.hardware().systemAudio)
        shares.append(SoundShare::playOnIt);
    if (words.contains(QStringLiteral("mic")))
        shares.append(SoundShare::itsMic);
    // Lending the microphone uses the device's speaker as well, but is never offered to a browser,
    // even one that lists a speaker.
    if (words.contains(QStringLiteral("speaker")) && word != QLatin1String("browser") && engine.canLend())
        shares.append(SoundShare::myMic);
    return shares;
}

// The part before the slash is the device the sound comes from, and is empty for this computer.
// For the key "ab12", hearIt gives "ab12/sound" and itsMic "ab12/mic", while playOnIt gives
// "/sound" and myMic "/mic" whatever the key, because every receiver is fed from the same capture.
QString SoundLiveFeature::levelId(const QString& key, SoundShare share) {
    switch (share) {
    case SoundShare::hearIt:
        return key + QStringLiteral("/sound");
    case SoundShare::playOnIt:
        return QStringLiteral("/sound");
    case SoundShare::itsMic:
        return key + QStringLiteral("/mic");
    case SoundShare::myMic:
        break;
    }
    return QStringLiteral("/mic");
}

QList<LiveAbility> SoundLiveFeature::abilities(const QString& device, const QString& kind) const {
    // Calling an empty std::function throws, so a missing keyOf is treated like an unknown device.
    const QString key = m_names.keyOf ? m_names.keyOf(device) : QString();
    if (key.isEmpty())
        return {};
    const QList<SoundShare> offered = sharesWith(m_engine, key, wordOf(kind));
    QList<LiveAbility> abilities;
    // Walks the table and not the offered list, so the tiles keep the table's order whatever order
    // sharesWith appends in.
    for (const ShareTile& tile : kTiles) {
        if (!offered.contains(tile.share))
            continue;
        const SoundShareState state = m_engine.shareState(key, tile.share);
        LiveAbility ability;
        ability.ability = tile.ability;
        ability.icon = QString::fromLatin1(tile.icon);
        ability.label = QString::fromLatin1(tile.label);
        ability.detail = detailOf(state, tile);
        ability.tone = tile.tone;
        // At most one of on, busy and failed is set, as they come from a single state; a stopped
        // share sets none.
        ability.on = state.state == AudioState::on;
        ability.busy = state.state == AudioState::starting || state.state == AudioState::waiting;
        ability.failed = state.state == AudioState::failed;
        ability.fix = state.fix.value_or(QString());
        ability.levelId = levelId(key, tile.share);
        abilities.append(ability);
    }
    return abilities;
}

void SoundLiveFeature::act(DeviceAbility ability, const QString& device, const QString&) {
    const ShareTile* tile = tileOf(ability);
    const QString key = m_names.keyOf ? m_names.keyOf(device) : QString();
    if (!tile || key.isEmpty())
        return;
    // The state is read at the click and not taken from the tile, which may be older. A failed
    // share counts as stopped here, so a click on it tries again.
    const SoundShareState state = m_engine.shareState(key, tile->share);
    // A click starts a stopped share and stops a running or starting one.
    const bool running = state.state == AudioState::on || state.state == AudioState::starting ||
                         state.state == AudioState::waiting;
    startDetached(m_engine.share(key, tile->share, !running), kLiveTag);
}

void SoundLiveFeature::openFix(const QString& fix) {
    if (!fix.isEmpty())
        startDetached(m_engine.openSettings(fix), kLiveTag);
}

QList<LiveLend> SoundLiveFeature::lends() const {
    QList<LiveLend> lends;
    for (const AudioLend& lend : m_engine.lends()) {
        LiveLend live;
        // Falls back to the engine's key when no page knows the device, so the lend is still
        // listed and can be stopped.
        live.deviceId = m_names.pageIdOf ? m_names.pageIdOf(lend.device) : QString();
        if (live.deviceId.isEmpty())
            live.deviceId = lend.device;
        live.deviceName = lend.name;
        live.text = lend.text();
        live.tone = lend.kind == QLatin1String("mic") ? SoundTone::Mic : SoundTone::Sound;
        // The tile of the same share already shows it.
        if (lend.kind == QLatin1String("mic"))
            live.shownBy = DeviceAbility::LendMic;
        else if (lend.kind == QLatin1String("sound"))
            live.shownBy = DeviceAbility::Speaker;
        // This computer's own capture is what a lend of its microphone or sound carries; what a
        // device plays here has no meter of its own.
        if (lend.kind != QLatin1String("speaker"))
            live.levelId = QLatin1Char('/') + lend.kind;
        live.stop = lend.stop;
        lends.append(std::move(live));
    }
    return lends;
}

// Lists each device once, under its page id, if a share with it is on, starting or waiting, or if
// it has a lend. Failed shares do not count.
QList<LiveDevice> SoundLiveFeature::liveDevices() const {
    QList<LiveDevice> live;
    const auto add = [&live](const QString& id, const QString& name) {
        // The first entry for an id stays, so a device that has both a share and a lend keeps the
        // name the engine's device list gives.
        for (const LiveDevice& known : live)
            if (known.id == id)
                return;
        live.append({id, name});
    };
    for (const AudioPeer& peer : m_engine.devices()) {
        for (const SoundShare share : {SoundShare::hearIt, SoundShare::playOnIt, SoundShare::itsMic, SoundShare::myMic}) {
            const AudioState state = m_engine.shareState(peer.id, share).state;
            if (state == AudioState::on || state == AudioState::starting || state == AudioState::waiting) {
                // The same fallback as in lends, so both loops give one device the same id and the
                // duplicate check works.
                const QString id = m_names.pageIdOf ? m_names.pageIdOf(peer.id) : QString();
                add(id.isEmpty() ? peer.id : id, peer.name);
                break;
            }
        }
    }
    for (const LiveLend& lend : lends())
        add(lend.deviceId, lend.deviceName);
    return live;
}

// Goes from what runs to what is merely wanted: first the lends, then the engine's shares, last
// the requests still standing.
Task<void> SoundLiveFeature::stopAll() {
    // The engine may be destroyed while this waits, so it is checked after each wait. The pointer
    // lives in the coroutine and is used from here on in place of the member.
    const QPointer<SoundEngine> engine(&m_engine);
    for (const AudioLend& lend : m_engine.lends())
        if (lend.stop)
            lend.stop();
    if (!engine)
        co_return;
    co_await engine->stopAll();
    if (!engine)
        co_return;
    // What this computer still wants to lend would be asked again, or read as waiting for an
    // answer already given, so the tile shows busy and a tap stops instead of asking: stopping
    // everything withdraws it, and the next tap asks the device afresh.
    const QSet<QString> wanted = engine->lending();
    // Runs over its own copy of the set, so a withdrawal that changes the engine's set does not
    // disturb the loop.
    for (const QString& entry : wanted) {
        // An entry reads device, bar, kind: "ab12|mic" gives "ab12" and "mic". Splitting at the
        // last bar allows bars inside the key; an entry with no bar (-1) or no device before it
        // (0) is skipped.
        const qsizetype bar = entry.lastIndexOf(QLatin1Char('|'));
        if (bar <= 0)
            continue;
        const QString device = entry.left(bar);
        const QString what = entry.mid(bar + 1);
        co_await engine->invite(device, what, false);
        if (!engine)
            co_return;
    }
}

QString SoundLiveFeature::lineNote() const {
    int speakers = 0;
    for (const AudioPeer& peer : m_engine.devices())
        if (m_engine.shareState(peer.id, SoundShare::playOnIt).state == AudioState::on && m_engine.tuneOn(peer.id))
            ++speakers;
    const std::optional<int> delay = m_inStepMs ? m_inStepMs() : std::nullopt;
    // One speaker has nothing to keep in step with. With two speakers and a delay of 180 the note
    // reads "2 play together, 180 ms".
    if (speakers < 2 || !delay)
        return {};
    return QStringLiteral("%1 play together, %2 ms").arg(speakers).arg(*delay);
}

} // namespace parvolan
