#pragma once

#include "app/core/async/task.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace parvolan {

// The things a device can do live with this computer, in the order its tiles show them.
enum class DeviceAbility { Screen, Camera, Speaker, Hear, Mic, LendMic, Notices, Messages, Calls };

// The pair of colours a live thing is drawn in.
enum class SoundTone { Sound, Mic, Camera };

// The name views key tiles and cards by ("screen", "lendMic", …).
QString deviceAbilityName(DeviceAbility ability);
QString soundToneName(SoundTone tone);

// One thing a device offers now, as its owning feature sees it.
struct LiveAbility {
    DeviceAbility ability = DeviceAbility::Screen;
    // The name of its icon among the interface's icons (`VelkIcons`); the feature picks it,
    // since only it knows, say, that a computer's screen is drawn as a computer.
    QString icon;
    QString label;
    // The hint while off, else a state word, a numbers line or an error.
    QString detail;
    SoundTone tone = SoundTone::Sound;
    bool on = false;
    // Starting, or waiting for the other side.
    bool busy = false;
    bool failed = false;
    // What the system settings must allow for a sound share to work; empty when nothing.
    QString fix;
    // The audio point whose live level the views show; empty when none.
    QString levelId;
    // While a watched picture is live: the host's view that draws it and its size, so the
    // device's picture can show it; -1 otherwise.
    int view = -1;
    int pictureWidth = 0;
    int pictureHeight = 0;
    // What a watched screen says of the device's screen shape (its look's map), so the device is
    // drawn in its own frame; empty when it said nothing.
    QJsonObject deviceLook;
};

// Something this computer gives a device (its sound, microphone, screen or camera).
struct LiveLend {
    QString deviceId;
    QString deviceName;
    QString text;
    SoundTone tone = SoundTone::Sound;
    // The tile that already shows this lend on the device's tray, so no card repeats it.
    std::optional<DeviceAbility> shownBy;
    std::function<void()> stop;
    // The audio point whose live level its card shows; empty when none.
    QString levelId;
};

// A device with something live, as a feature names it.
struct LiveDevice {
    QString id;
    QString name;
};

// What a live feature brings to the registry. The feature keeps all state; the registry and
// its views only ask and call, so a feature joins without the views knowing it.
class LiveFeature : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~LiveFeature() override = default;

    // `kind` is "computer", "browser" or anything else for a phone.
    virtual QList<LiveAbility> abilities(const QString& device, const QString& kind) const = 0;
    // A click on one of this feature's abilities; nothing is awaited.
    virtual void act(DeviceAbility ability, const QString& device, const QString& name) = 0;
    // Opens the system settings that `fix` (an ability's fix) names; nothing is awaited.
    virtual void openFix(const QString& fix) { Q_UNUSED(fix); }
    virtual QList<LiveLend> lends() const { return {}; }
    // Devices with something of this feature running (its lends' devices included).
    virtual QList<LiveDevice> liveDevices() const = 0;
    // Stops all this feature runs, its lends first; completes when done.
    virtual Task<void> stopAll() = 0;
    // What the feature adds to the line of live devices after their names ("2 play together,
    // 40 ms"); empty: nothing.
    virtual QString lineNote() const { return {}; }
    // The live level, 0 to 1, of an audio point an ability or lend names (`levelId`); 0 for a
    // point the feature does not know.
    virtual double level(const QString& levelId) const {
        Q_UNUSED(levelId);
        return 0.0;
    }

signals:
    // Any answer above may have changed.
    void changed();
    // Only the levels moved: many times a second while sound plays, so views repaint their
    // motion without rebuilding.
    void levelsChanged();
};

} // namespace parvolan
