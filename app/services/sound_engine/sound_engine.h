#pragma once

#include "app/core/async/deadline.h"
#include "app/core/async/task.h"
#include "app/services/sound_engine/sound_links.h"
#include "app/services/sound_engine/sound_model.h"
#include "app/services/sound_engine/sound_settings.h"
#include "app/services/sound_sharing/audio_hardware.h"

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace parvolan {

class AudioIO;
class MessageChannel;
class SettingsStore;
class SoundMedia;
class SoundPeers;
class SoundTraceLog;

struct SoundEngineDeps {
    AudioIO* io = nullptr;
    SoundPeers* peers = nullptr;
    // Moves the sound; null: nothing starts (every start fails).
    SoundMedia* media = nullptr;
    // Where choices and volumes are kept; null: nowhere.
    SettingsStore* store = nullptr;
    // This device's id as the peer link knows it (empty while unknown) and its name.
    std::function<QString()> selfId;
    std::function<QString()> selfName;
    // Where other devices' "trace" lines go; null: nowhere.
    std::shared_ptr<SoundTraceLog> trace;
    // Whether the device under a key is on this computer's cable; empty: no device ever is.
    std::function<bool(const QString& key)> onCable;
};

struct SoundEngineOptions {
    // Every wait of the engine and its links; empty: the event loop's timers.
    DeadlineTimers timers;
    // What each link is made with.
    AudioLink::Options link;
    // The time of local volume changes, in microseconds; empty: AudioClock.
    std::function<std::int64_t()> clock;
};

// The one sound engine of this computer: one link per device, the routes that carry sound
// between this computer's points and theirs, their volumes and the choices other devices see.
// It decides what runs; SoundMedia moves the sound. Everything runs on the event loop.
class SoundEngine : public QObject {
    Q_OBJECT
public:
    using Deps = SoundEngineDeps;
    using Options = SoundEngineOptions;
    using Asker = std::function<Task<AudioAnswer>(AudioAsk)>;
    // Whether anyone shows the owner's question now.
    using AskerShown = std::function<bool()>;

    static constexpr std::chrono::milliseconds kRestartAfter{2'000};
    static constexpr std::chrono::milliseconds kInviteWait{90'000};
    static constexpr std::chrono::milliseconds kFailedShown{12'000};
    static constexpr std::chrono::milliseconds kTuneReport{80};
    static constexpr std::chrono::milliseconds kTuneWindow{60};
    // A device's report this soon after a local change of the same volume is the device catching
    // up, not the person's word: the local value stays.
    static constexpr std::int64_t kTuneEditGuardUs = 800'000;

    SoundEngine(Deps deps, Options options = {}, QObject* parent = nullptr);
    ~SoundEngine() override;

    // Reads the saved choices, then the hardware.
    Task<void> load();
    // Asks the host what it can do and tells every device.
    Task<void> refreshHardware();
    // Turns every running route off, ends every lend and forgets what this computer wanted to
    // lend (invitations among it); always-allowed devices stay.
    Task<void> stopAll();
    // Installs the virtual microphone, then reads the hardware again; a failure of either (a
    // cancelled installation among them) reaches the caller.
    Task<void> installVirtualMic();
    // The system's sound settings for "mic" or the system's sound.
    Task<void> openSettings(QString what);

    // A sound channel from another device (or browser page) becomes its link.
    SoundLinks::LinkPtr attach(QString key, std::shared_ptr<MessageChannel> channel, bool dialer,
                               std::optional<QString> name = std::nullopt);
    SoundLinks& links() { return *m_links; }
    QList<AudioPeer> devices() const { return m_links->devices(); }

    // The owner's prompt; empty: nobody can be asked. With `shown`, the owner is asked only while
    // it says someone shows the question: else the device hears the refusal at once, never a
    // "tap Allow" that nobody could follow.
    void setAsker(Asker asker, AskerShown shown = {}) {
        m_asker = std::move(asker);
        m_askerShown = std::move(shown);
    }

    // Whether anything here moves sound: without it no share can start, so none is offered.
    bool movesSound() const { return m_deps.media != nullptr; }
    int revision() const { return m_revision; }
    const AudioHardware& hardware() const { return m_hardware; }
    // Whether the device under `key` can be reached over the cable.
    bool onCable(const QString& key) const;
    // The cable's devices changed: streams move between the cable and the network.
    void cablesChanged();
    QString selfId() const { return m_deps.selfId ? m_deps.selfId() : QString(); }
    // What this computer announces it can do, in order.
    QStringList has() const;

    // The point's route, made on first use.
    const AudioRoute& route(const AudioPoint& point);
    bool anyOn() const;
    QList<AudioRoute> active() const;

    // Turns a route on or off; finishes once the start or stop did.
    Task<void> turn(AudioPoint point, bool on);
    void setVolume(const AudioPoint& point, double volume);
    std::optional<AudioTune> tuneOn(const QString& device) const;
    void tuneVolumeOn(const QString& device, const QString& what, double volume);

    bool soundHere() const { return m_soundHere; }
    void setSoundHere(bool on);
    // Whether the device plays its own sound on its own speakers; none when it cannot say.
    std::optional<bool> soundHereOn(const QString& device) const;
    void askSoundHere(const QString& device, bool on);
    // Other devices' microphones play on the speaker rather than the virtual microphone: the
    // saved choice, always while the virtual microphone is not ready.
    bool micToSpeaker() const;
    Task<void> setMicToSpeaker(bool on);
    bool canPickMicPlace() const { return m_hardware.virtualMic == QLatin1String("ready"); }
    bool canLend() const { return has().contains(QStringLiteral("mic")); }

    // [the point on the device, the point here].
    QPair<AudioPoint, AudioPoint> sharePoints(const QString& device, SoundShare share) const;
    Task<void> share(QString device, SoundShare share, bool on);
    SoundShareState shareState(const QString& device, SoundShare share);

    QSet<QString> alwaysFor(const QString& device) const;
    void allowAlwaysFor(const QString& device, const QStringList& kinds);
    void forgetAlwaysFor(const QString& device);
    // Whether the owner lets the device behind `link` use `what` ("mic", "sound" or "speaker"):
    // always allowed, or asked now. With the `stream` the device asked on, it is told while the
    // owner is asked, so its page says where to answer.
    Task<bool> allowed(SoundLinks::LinkPtr link, QString what, std::optional<int> stream = std::nullopt);

    // Whether the device has a lend of `what` ("mic" or "sound") running, asked, or refused.
    SoundShareState lendState(const QString& device, const QString& what);
    // Asks the device to take this computer's "sound" or "mic", or stops giving it.
    Task<void> invite(QString device, QString what, bool on);
    // The device's lend of `what` runs: the invitation that led to it is done, so that once the
    // lend ends the share reads off rather than still starting.
    void lendStarted(const QString& device, const QString& what);
    // Entries "<device>|<what>" this computer asked devices to take.
    const QSet<QString>& lending() const { return m_lending; }
    // The device's lend of `what` could not start (its capture failed): an invitation that led
    // to it fails with `why` instead of reading "Starting on" for ever, and is not asked again.
    void lendFailed(const QString& device, const QString& what, const QString& why);
    // What this computer's microphone and sound are serving devices now, started ones only, and
    // what devices play on its speaker; changes with the revision.
    QList<AudioLend> lends();
    // One line per lend, as the status menu and the link notification show them.
    QStringList lendTexts();
    // Ends every lend; each device shows that this computer stopped it.
    void stopLends();

    // What the page says a device waits for.
    static QString stepText(const QString& step, const QString& name);

    // What the media plane measured: a running route's delay, or a change the pages show (a
    // device's report of a lend, a stream that started or ended).
    void setLatency(const AudioPoint& point, std::optional<int> ms);
    // A device that has not answered a start for a while: the route says what it waits for,
    // unless the device already said so.
    void showWaiting(const AudioPoint& point, const QString& text);
    void mediaChanged() { touch(); }

    // The message handler of every link.
    void handle(const SoundLinks::LinkPtr& link, const QJsonObject& message);

signals:
    void revisionChanged(int revision);
    // Whether this computer's own sound plays on its own speakers changed: the copy it plays in
    // step with the devices follows now, not at the next half-second step.
    void soundHereChanged(bool on);

private:
    friend struct SoundEngineSteps;

    AudioRoute& routeOf(const AudioPoint& point);
    void touch();
    void fail(const AudioPoint& point, const QString& why, std::optional<QString> fix = std::nullopt);
    void stopRoute(const AudioPoint& point);
    void tidyShares();
    void tidySharesLater();
    // Where other devices' microphones play now: the speaker or the virtual microphone.
    AudioPoint micPlace() const;
    Task<void> moveHeardMics(AudioPoint before, AudioPoint after);
    void tuneChanged(const QString& device);
    void sayTune(const SoundLinks::LinkPtr& link);
    void tuned(const QString& device, const QJsonObject& report);
    void sendTune(const QString& device, const QString& what, const QJsonObject& message);
    void sayHas();
    void peersChanged();
    void linkEnded(const SoundLinks::LinkPtr& link);
    void restartLater(const AudioPoint& point);
    struct Invite;
    void inviteFailed(const QString& key, const QString& why);
    void invitedAnswer(const SoundLinks::LinkPtr& link, const QJsonObject& message);
    Task<void> invited(SoundLinks::LinkPtr link, QString what);
    void linkAdopted(const SoundLinks::LinkPtr& link);
    void lendingLost(const QString& device);
    bool lendsTo(const QString& device) const;
    void handleStop(const SoundLinks::LinkPtr& link, const QJsonObject& message);
    void handleStep(const SoundLinks::LinkPtr& link, const QJsonObject& message);
    void handleTune(const SoundLinks::LinkPtr& link, const QJsonObject& message);
    QString nameOf(const QString& device) const { return m_links->nameOf(device); }
    std::unique_ptr<DeadlineTimer> timer() const { return deadlineTimer(m_options.timers); }

    Deps m_deps;
    Options m_options;
    SoundSettings m_settings;
    std::unique_ptr<SoundLinks> m_links;
    Asker m_asker;
    AskerShown m_askerShown;
    int m_revision = 0;
    AudioHardware m_hardware;
    QHash<AudioPoint, AudioRoute> m_routes;
    QHash<AudioPoint, std::shared_ptr<DeadlineTimer>> m_routeTimers;
    QSet<QString> m_always;
    QHash<QString, AudioTune> m_tunes;
    QHash<QString, std::int64_t> m_tuneEdits;
    QHash<QString, std::shared_ptr<DeadlineTimer>> m_tuneWindows;
    QHash<QString, QJsonObject> m_tunePending;
    QHash<QString, std::shared_ptr<DeadlineTimer>> m_tuneSays;
    QSet<AudioPoint> m_autoStarted;
    QSet<QString> m_lending;
    QHash<QString, std::shared_ptr<Invite>> m_invites;
    // Lends to ask for again once the device's link is back.
    QSet<QString> m_reinvite;
    bool m_soundHere = true;
    bool m_micToSpeakerChoice = false;
};

} // namespace parvolan
