#pragma once

#include "app/core/async/deadline.h"
#include "app/core/async/task.h"
#include "app/services/picture_sharing/camera_frame.h"
#include "app/services/picture_sharing/camera_look.h"
#include "app/services/picture_sharing/camera_settings.h"
#include "app/services/picture_sharing/send_pacing.h"
#include "app/services/picture_sharing/velk_camera_io.h"
#include "app/services/sound_engine/sound_links.h"
#include "app/services/sound_engine/sound_model.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace parvolan {

class MessageChannel;
class SettingsStore;
class SoundPeers;

// The order matters: pages compare states.
enum class CameraState { starting, live, failed };

// This computer watching one device's picture: where it stands, what it shows, how fast it comes.
struct CameraWatch {
    QString key;
    QString name;
    CameraState state = CameraState::starting;
    // What the page says: progress, a hint or an error.
    std::optional<QString> status;
    std::optional<int> view;
    int width = 0;
    int height = 0;
    int turns = 0;
    bool front = false;
    CameraSettings settings;
    CameraInfo info;
    double framesPerSecond = 0.0;
    int kilobitsPerSecond = 0;
    std::optional<int> latency;
    double displayDelay = 0.0;
    std::optional<QString> focusState;
    SoundLinks::LinkPtr link;
    std::optional<int> stream;
    // Raised by every start, loss and stop: a late step of another generation does nothing.
    int generation = 0;
    bool unreachable = false;
    std::int64_t lastSequence = -1;
    bool needsKey = true;
    std::int64_t lastKeyRequest = -1'000'000;
    int frameCount = 0;
    std::int64_t byteCount = 0;
    QList<std::int64_t> delays;
    bool previewOn = false;
    // While the device wants thumbnail strips of the view: the next round's alarm, the round
    // running, and the number of the asking (a new ask or a stop makes older rounds do nothing).
    std::shared_ptr<DeadlineTimer> thumbsTimer;
    bool thumbsBusy = false;
    int thumbsAsk = 0;

    // The delay the viewer shows: the link's and the host's drawing together.
    std::optional<int> shownMs() const;
};

// One device watching this computer's picture, as the pages list it.
struct CameraLend {
    QString key;
    QString name;
    QString kind;
};

// What the owner is asked when a device wants this computer's picture.
struct CameraAsk {
    QString key;
    QString name;
    QString kind;

    QString call() const;
};

struct VelkCameraDeps {
    VelkCameraIO* io = nullptr;
    SoundPeers* peers = nullptr;
    // Where the always-allowed devices, settings and looks are kept; null: nowhere.
    SettingsStore* store = nullptr;
    // This computer's device id (empty while unknown) and its name.
    std::function<QString()> selfId;
    std::function<QString()> selfName;
    // "camera" or "screen".
    QString kind = QStringLiteral("camera");
    // The watcher sends its own keyboard (the screen engine).
    bool ownKeys = false;
    // Whether a watcher types on this computer's screen with its own keyboard.
    std::function<void(bool)> onTyping;
    // A watcher's remote-input map, without "type" and "stream"; empty: input is ignored.
    std::function<void(const QJsonObject&)> input;
};

struct VelkCameraOptions {
    // Every wait of the engine and its links; empty: the event loop's timers.
    DeadlineTimers timers;
    AudioLink::Options link;
    // Microseconds of the shared clock; empty: AudioClock.
    std::function<std::int64_t()> clock;
};

// The engine of one kind of picture ("camera" or "screen"): it watches other devices' pictures
// on host views and lends this computer's own to the devices that ask, one picture link per
// device, pacing what it sends to each watcher. Everything runs on the event loop.
class VelkCamera : public QObject {
    Q_OBJECT
public:
    using Deps = VelkCameraDeps;
    using Options = VelkCameraOptions;
    using Asker = std::function<Task<AudioAnswer>(CameraAsk)>;

    static constexpr std::chrono::milliseconds kTick{1'000};
    static constexpr std::chrono::milliseconds kFirstRetry{300};
    static constexpr int kLastRetry = 5;
    static constexpr std::chrono::milliseconds kCaptureStop{4'000};
    static constexpr std::chrono::milliseconds kHoldRelease{500};
    static constexpr std::int64_t kKeyEveryUs = 250'000;
    static constexpr std::int64_t kKeyAskEveryUs = 300'000;
    static constexpr int kLongestWhy = 120;
    static constexpr int kLongestFocusState = 20;
    static constexpr std::chrono::milliseconds kThumbsEvery{900};

    explicit VelkCamera(Deps deps, Options options = {}, QObject* parent = nullptr);
    ~VelkCamera() override;

    const QString& kind() const { return m_deps.kind; }

    // Reads the always-allowed devices, saved settings and looks, then what this computer has.
    Task<void> load();
    // What this computer can lend, asked of the host again and told to every device.
    Task<std::optional<CameraInfo>> refreshOwn();

    // A picture channel from another device becomes its link (the key from who the channel is
    // known to come from, never from what the device says).
    SoundLinks::LinkPtr attach(QString key, std::shared_ptr<MessageChannel> channel, bool dialer,
                               std::optional<QString> name = std::nullopt);

    // The connected devices with a picture of this kind, browsers left out.
    QList<AudioPeer> devices() const;
    bool canWatch(const QString& key) const;
    // Whether the device says it has this kind; none without a link.
    std::optional<bool> hasCamera(const QString& key) const;
    bool alwaysFor(const QString& key) const { return m_always.contains(key); }
    void setAlwaysFor(const QString& key, bool on);
    void forgetAlwaysFor(const QString& key);
    int viewerOpened(const QString& key);
    void viewerClosed(const QString& key);
    void sayTyping(bool on);

    // Watching.
    Task<void> watch(QString key, std::optional<QString> name = std::nullopt);
    void stop(const QString& key);
    void stopAll();
    Task<void> retry(QString key);
    void change(const QString& key, const CameraSettings& settings);
    void setLook(const QString& key, const QJsonObject& look);
    // All that was chosen for the device's look (also a kept photo its background does not use
    // now); read it with `CameraLook`.
    QJsonObject lookOf(const QString& key) const { return m_looks.value(key); }
    bool sendInput(const QString& key, const QJsonObject& map);
    // Asks the watched camera to focus at a point of the shown picture (0..1 each way), which
    // the host maps to the camera's own; false without a watch, a view or a point.
    Task<bool> focusAt(QString key, double x, double y);
    // Back to the camera's automatic focus.
    void focusAuto(const QString& key);
    const CameraWatch* watching(const QString& key) const;
    QStringList watchedKeys() const { return m_watches.keys(); }

    // Lending.
    void setAsker(Asker asker) { m_asker = std::move(asker); }
    void stopLending(const QString& key);
    void stopLendingAll();
    const QList<CameraLend>& lent() const { return m_lent; }
    QByteArray lentPreview(const QString& key) const { return m_previews.value(key); }
    QByteArray lentThumbs(const QString& key) const { return m_thumbs.value(key); }
    // The share of the encoder rate the lends of `key` get now, for the pages' statistics.
    std::optional<std::int64_t> lendBitrate(const QString& key) const;
    std::int64_t appliedBitrate() const { return m_appliedBitrate; }

    // The statistics of the last second; runs every second by itself.
    void tick();

    // What a page shows while the other side takes a step.
    static QString stepText(const QString& step, const QString& name, const QString& kind);

signals:
    void changed();
    void lentChanged();
    // A watch was stopped here; what was kept beside it (a recording, the picture other programs
    // get) ends with it. `view`: its host view, -1 when it had none (still open while told).
    void watchEnded(const QString& key, int view);

private:
    // One lend of this computer's picture.
    struct Serve {
        SoundLinks::LinkPtr link;
        int stream = 0;
        CameraSettings settings;
        // The watcher types with its own keyboard.
        bool keys = false;
        // Frames wait for a key frame: a watcher cannot decode what comes before one.
        bool needsKey = true;
        LendPace pace;
        int framesSent = 0;
    };
    using ServeKey = std::pair<const AudioLink*, int>;

    // Links.
    QStringList has() const;
    void linkAdopted(const SoundLinks::LinkPtr& link);
    void linkClosed(const SoundLinks::LinkPtr& link);
    void retryLost(const QString& key, int generation, int attempt);
    Task<void> retryLostNow(QString key, int attempt);
    bool current(const CameraWatch& watch, int generation) const;
    // The device key of a link, only once the engine kept the link under it.
    QString trustedKey(const SoundLinks::LinkPtr& link) const;

    // Watching.
    CameraWatch* watchOf(const QString& key);
    CameraWatch* watchOn(const AudioLink* link, int stream);
    Task<void> start(QString key);
    void fail(CameraWatch& watch, const QString& text);
    // Whether the picture itself changed.
    bool keepSettings(CameraWatch& watch, const CameraSettings& settings);
    void keepLook(const QString& key, const QJsonObject& look);
    // The device's look as it is written for the host and the other device.
    QJsonObject writtenLook(const QString& key) const { return CameraLook(m_looks.value(key)).toJson(); }
    void quieten(CameraWatch& watch);
    void bytes(const SoundLinks::LinkPtr& link, const QByteArray& bytes, std::int64_t arrival);
    void frameFor(CameraWatch& watch, const CameraFrame& frame, std::int64_t arrival);
    void viewEvent(const CameraViewEvent& event);
    void watchStopped(const SoundLinks::LinkPtr& link, int stream, const QJsonValue& why);
    // What a lending device asks of the view that shows its picture here.
    void askFocus(CameraWatch& watch, std::optional<QPointF> point);
    void wantThumbs(CameraWatch& watch, bool on);
    void nextThumbs(const QString& key, int ask);
    Task<void> sendThumbs(QString key, int ask);
    Task<void> sendStill(QString key, int generation);
    Task<void> keepBackground(QString key, int generation, QByteArray jpeg);
    // A side frame to the watch's device, when its link is open.
    void sendSide(const CameraWatch& watch, int kind, const QByteArray& payload);

    // Lending.
    Task<void> lend(SoundLinks::LinkPtr link, int stream, QJsonObject settings, bool keys);
    Task<bool> allowed(SoundLinks::LinkPtr link, int stream, QString key);
    void step(const SoundLinks::LinkPtr& link, int stream, const QString& step);
    void refuse(const SoundLinks::LinkPtr& link, int stream, const QString& why);
    Task<void> useCapture(CameraSettings settings);
    Task<void> serveSettings(ServeKey serve, CameraSettings settings);
    void askKey();
    void focusFor(const QJsonObject& message);
    void encodedFrame(const CameraEncoded& frame);
    void endServe(ServeKey serve, bool tell);
    void captureEnded(const QString& why);
    void sayWants(const Serve& serve);
    void rebuildLent();
    Serve* serveOf(const AudioLink* link, int stream);

    // Pacing.
    void hold(std::int64_t now);
    void release(std::int64_t now);
    void releaseIfRoom();
    void pace(std::int64_t now);

    void handle(const SoundLinks::LinkPtr& link, const QJsonObject& message);
    // {"type": type, "stream": stream}, to which a message adds its own keys.
    static QJsonObject onStream(const char* type, int stream);
    void sendAll(const QJsonObject& message);
    void sendToLends(const QJsonObject& message);
    void touch() { emit changed(); }
    void saveAlways();
    void saveSettings();
    void saveLooks();
    void peersChanged();
    std::int64_t now() const { return m_options.clock(); }
    std::unique_ptr<DeadlineTimer> timer() const { return deadlineTimer(m_options.timers); }
    QString selfName() const { return m_deps.selfName ? m_deps.selfName() : QString(); }
    QString kindWord() const { return m_deps.kind == QLatin1String("screen") ? QStringLiteral("screen") : QStringLiteral("camera"); }
    void scheduleTick();

    Deps m_deps;
    Options m_options;
    std::unique_ptr<SoundLinks> m_links;
    Asker m_asker;
    QHash<QString, CameraWatch> m_watches;
    std::map<ServeKey, Serve> m_serves;
    // Links that carry lends, watched for their end.
    QSet<const AudioLink*> m_followed;
    QSet<QString> m_always;
    QSet<QString> m_session;
    QHash<QString, QJsonObject> m_looks;
    QHash<QString, CameraSettings> m_savedSettings;
    QList<CameraLend> m_lent;
    QHash<QString, QByteArray> m_previews;
    QHash<QString, QByteArray> m_thumbs;
    QHash<QString, int> m_viewers;
    std::optional<CameraInfo> m_ownInfo;
    std::optional<bool> m_ownFocus;
    bool m_ownFacing = false;
    bool m_typing = false;
    std::optional<CameraSettings> m_captureSettings;
    std::shared_ptr<DeadlineTimer> m_captureStop;
    std::int64_t m_appliedBitrate = 0;
    std::int64_t m_lastKeyFrame = -1'000'000;
    std::shared_ptr<DeadlineTimer> m_pendingKey;
    std::optional<std::int64_t> m_heldSince;
    std::shared_ptr<DeadlineTimer> m_holdTimer;
    std::unique_ptr<DeadlineTimer> m_tickTimer;
    QHash<QString, std::shared_ptr<DeadlineTimer>> m_retries;
    // Set while the engine is taken apart: links that close under it find nothing to end.
    bool m_gone = false;
    // Generations are drawn engine-wide, so a new watch of a device never takes an old one's.
    int m_generations = 0;
};

} // namespace parvolan
