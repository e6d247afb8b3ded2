#pragma once

// What the media plane holds, shared by its parts and kept alive by its waits.

#include "app/services/sound_media/plain_sender.h"
#include "app/services/sound_media/pull_inbox.h"
#include "app/services/sound_media/sound_plane.h"

#include <QJsonValue>
#include <QSet>
#include <QTimer>

#include <set>

namespace parvolan {

// The names of the points and captures the plane's parts share.
namespace plane_words {
inline const QString kMic = QStringLiteral("mic");
inline const QString kSound = QStringLiteral("sound");
inline const QString kSpeaker = QStringLiteral("speaker");
inline const QString kVirtualMic = QStringLiteral("virtualMic");
inline const QString kSystem = QStringLiteral("system");
// The fast roads.
inline const QString kCable = QStringLiteral("cable");
inline const QString kUdp = QStringLiteral("udp");
} // namespace plane_words

struct SoundPlane::State {
    State(AudioIO& audio, Options given);

    QPointer<AudioIO> io;
    QPointer<SoundEngine> engine;
    Options options;
    // False once the plane is gone: a wait that ends later changes nothing.
    bool alive = true;
    // What the timers hand their waits.
    std::weak_ptr<State> self;

    CaptureUsers capture;
    std::map<QString, std::unique_ptr<LocalSource>> sources;
    std::map<QString, std::unique_ptr<LocalOut>> outputs;
    std::map<StreamKey, std::unique_ptr<Pull>> pulls;
    std::map<StreamKey, Push> pushes;
    std::map<StreamKey, std::shared_ptr<Serve>> serves;
    std::map<StreamKey, std::unique_ptr<PlayIn>> playIns;
    // Raised by every start and stop of a point here: a start that finishes after a newer turn
    // undoes what it made.
    QHash<AudioPoint, int> hereTurns;
    // The points here whose start holds a use of their capture.
    QSet<AudioPoint> heldCaptures;
    int players = 0;

    SpeakerDelay delay;
    OutputMargin margin;
    SoundLevels levels;
    SoundFrame frame{levels};
    std::unique_ptr<SoundTick> tick;
    Counters counters;

    std::int64_t now() const { return options.clock(); }
    QString selfName() const;
    std::shared_ptr<AudioLink> linkPtr(AudioLink* link) const;
    std::optional<RouteView> view(const AudioPoint& point) const;
    // The generation of the engine's route of `point` while it is on; none while it is off.
    std::optional<int> routeTurn(const AudioPoint& point) const;

    void mixFrame(std::int64_t timeUs);
    std::vector<NamedStep> feeds();
    SpeakerDelay::Needs needs() const;
    void resync();
    void applyDelay(std::int64_t us, std::int64_t before);
    void adaptMargin();
    void sayNeeds();
    void relax();
    void maybeIdle();
    void changed();

    void captured(const AudioCaptured& chunk);
    // Meters a captured source that is served with no route here on.
    void meterLent(const AudioCaptured& chunk);
    void captureEnded(const QString& source);
    void endStream(const StreamKey& key, bool tell);
    void endServing(const StreamKey& key, bool tell, bool off);
    void closePlayer(const QString& id);

    // The fast road.
    QHash<QString, std::int64_t> udpFailures;
    std::unique_ptr<QTimer> fastWatch;
    bool readingFast = false;
    // The road this computer can take a device's source on: "cable" while the device is on the
    // cable, else "udp" when it can take it as sealed datagrams; nothing when neither.
    std::optional<QString> fastRoad(const QString& device) const;
    bool onCable(const QString& device) const;
    void cablesChanged();
    // The device answered the move of a running pull to the fast road.
    void fasted(const StreamKey& key, const QJsonObject& answer);
    QString fastTo(const AudioPoint& point) const;
    double fastGain(const AudioPoint& point) const;
    void fastVolumes();
    void stopPullFast(const StreamKey& key, const Pull& pull);
    void stopServeFast(const StreamKey& key, Serve& serve);
    void udpFailed(const StreamKey& key);
    void watchFast();
    void fastRead(const QHash<FastStatsKey, FastStats>& stats);
    std::optional<double> stepHeldMs(const Pull& pull) const;
    // How long the device's datagrams take to here: as measured, or as the link's trips suggest.
    double wayMs(const Pull& pull) const;
    // How late this computer plays a frame of the pull after the device captured it, from the
    // device's capture times through the link's clock; none while something needed is unknown.
    std::optional<std::int64_t> heardByClock(Pull& pull, const FastStats& read);
    // Sends each device this computer plays fast to where its stream's positions stand in time.
    void tellAnchors();
    std::int64_t anchorsToldAt = 0;
    void keepStep(const StreamKey& key, Pull& pull);
    // A step told away (the device plays alone again): its fast player holds no common delay.
    void dropStep(const StreamKey& key, Pull& pull);

    // Playing in step.
    QHash<QString, std::int64_t> steps;
    QHash<QString, std::int64_t> stepLowSince;
    std::unique_ptr<OwnCopy> ownCopy;
    std::optional<double> fastOwnMs;
    bool hushed = false;
    std::optional<std::int64_t> ownUnneededSince;
    bool ownCopySilent = false;
    int ownPlayers = 0;
    bool ownSyncing = false;
    bool ownSyncAgain = false;
    double ownLevel = 0.0;
    int silentCount = 0;
    // When the plain streams' numbers last went into the log.
    std::int64_t plainToldAt = 0;
    // Sends the served streams' packets from a thread of its own when the host's capture comes
    // straight off its capture thread; the serves it sends are `onWire`.
    std::unique_ptr<PlainSender> plain;
    std::set<StreamKey> onWire;
    std::map<QString, PlainSender::Source> wireSources;
    std::vector<PlainSender::Serve> wireServes;
    // The pulled streams' packets, taken where their links' network works (with the wire).
    std::unique_ptr<PullInboxes> inboxes;
    void syncPlain();
    void cutOnWire(PlainSender::Cut cut);
    void heardPackets(const QString& source, const std::vector<std::int16_t>& samples,
                      const std::vector<AudioPacket>& packets, std::int64_t at,
                      const std::vector<std::pair<AudioLink*, int>>& sentOnWire);
    // The longest wait between two chunks of this computer's sound from the host, since then.
    std::optional<std::int64_t> lastCapturedAt;
    std::int64_t longestCaptureWait = 0;
    std::unique_ptr<QTimer> ownWatch;
    std::unique_ptr<QTimer> fastOwnRetry;
    bool liveRoute(const AudioPoint& point) const;
    bool inStep(const AudioPoint& point) const;
    bool inStepElsewhere() const;
    bool serving() const;
    // How late this computer's speaker plays beyond its frames' times, as its playout measures it.
    std::int64_t speakerErrorUs() const;
    void sayHeard();
    void tellPlain();
    void syncSteps();
    std::optional<std::int64_t> ownLate() const;
    std::optional<std::int64_t> ownFastLate() const;
    void ownSyncLater();
    void watchOwnCopy();
};

// Keeps the own copy in line with what is served; one run at a time.
Task<void> ownSync(std::shared_ptr<SoundPlane::State> s);

// The host plays `key`'s pull itself; false (and the stream goes on plain) when it would not.
Task<bool> playFast(std::shared_ptr<SoundPlane::State> s, StreamKey key, std::optional<FastUdpPlace> place);
// The host sends `serve` itself on `road`: over the cable, or to the asker's datagram place
// (`udp`); false when it would not.
Task<bool> sendFast(std::shared_ptr<SoundPlane::State> s, StreamKey key, std::shared_ptr<Serve> serve, QString road,
                    QJsonValue udp);
// The road words of an answer or a "fasted": on the datagram road, this side's place too.
QJsonObject roadSaid(const Serve& serve);

} // namespace parvolan
