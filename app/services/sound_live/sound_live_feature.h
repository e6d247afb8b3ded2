#pragma once

#include "app/services/live/live_feature.h"
#include "app/services/sound_sharing/audio_point.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace parvolan {

class SoundEngine;

// How the device pages name a device (the fingerprint of its client) and the key the sound
// engine files the same device under; each gives the empty text when it knows no such device.
struct SoundDeviceNames {
    std::function<QString(const QString& pageId)> keyOf;
    std::function<QString(const QString& key)> pageIdOf;
};

// The sound engine as a live feature: which of the four shares a device offers now and in
// what state, a click that starts a stopped share and stops a running one, what this computer
// lends, and stopping all of it.
class SoundLiveFeature final : public LiveFeature {
    Q_OBJECT
public:
    // How far apart the speakers that play this computer's sound together are kept, in ms;
    // none while unknown.
    using InStepMs = std::function<std::optional<int>()>;
    // The level the media plane last published for an audio point key ("<device>/<kind>").
    using Levels = std::function<double(const QString& levelId)>;

    SoundLiveFeature(SoundEngine& engine, SoundDeviceNames names, InStepMs inStepMs = {}, Levels levels = {},
                     QObject* parent = nullptr);

    QList<LiveAbility> abilities(const QString& device, const QString& kind) const override;
    void act(DeviceAbility ability, const QString& device, const QString& name) override;
    void openFix(const QString& fix) override;
    QList<LiveLend> lends() const override;
    QList<LiveDevice> liveDevices() const override;
    Task<void> stopAll() override;
    // "<count> play together, <delay> ms" while this computer's sound plays on more than one
    // device whose volume the engine keeps.
    QString lineNote() const override;
    double level(const QString& levelId) const override;

    // The shares that may be offered with the device under `key` (one the engine lists, while
    // sound moves here); `word` is "computer", "browser" or "phone".
    static QList<SoundShare> sharesWith(SoundEngine& engine, const QString& key, const QString& word);
    // The audio point whose level shows a share's sound: "<device>/sound" or "/mic" and so on.
    static QString levelId(const QString& key, SoundShare share);

private:
    SoundEngine& m_engine;
    SoundDeviceNames m_names;
    InStepMs m_inStepMs;
    Levels m_levels;
};

} // namespace parvolan
