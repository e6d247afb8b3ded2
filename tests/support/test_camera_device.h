#pragma once

// A device that lends its camera over the peer link, as a phone does: a two-hub test device whose
// server takes camera sockets and whose camera engine lends pictures FFmpeg encoded to H.264 from
// a test source (its test pattern, or a photo or clip of a face), in a loop at the clip's rate.
// Its owner's answer to every ask is the test's to choose; what it was asked is kept.

#include "app/main/camera_engine_wiring.h"
#include "app/main/hub_link_peers.h"
#include "app/main/link_engine_joints.h"
#include "app/services/peer/client/secure_peer_client.h"
#include "app/services/picture_sharing/velk_camera.h"
#include "app/services/picture_sharing/velk_camera_io.h"
#include "app/services/sound_sharing/audio_clock.h"
#include "tests/support/hub_test_support.h"
#include "tests/support/two_hubs.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <memory>
#include <optional>

namespace parvolan::test {

// H.264 access units of a short clip, cut at the delimiter x264 puts before each picture.
struct TestClip {
    struct Unit {
        QByteArray data;
        bool key = false;
        bool config = false;
    };
    QList<Unit> units;
    int width = 0;
    int height = 0;
    int fps = 15;

    // `input` is FFmpeg's input arguments: {"-f", "lavfi", "-i", "testsrc=…"} or {"-loop", "1",
    // "-i", photo}. A key picture comes every `keyEvery` pictures, so the loop may start over at
    // the first. Empty when FFmpeg is missing or fails.
    static std::optional<TestClip> make(const QStringList& input, int width, int height, int frames, int fps = 15,
                                        int keyEvery = 15) {
        if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
            return std::nullopt;
        QProcess ffmpeg;
        QStringList arguments{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error")};
        arguments << input
                  << QStringList{QStringLiteral("-frames:v"), QString::number(frames), QStringLiteral("-r"), QString::number(fps),
                                 QStringLiteral("-vf"), QStringLiteral("scale=%1:%2").arg(width).arg(height),
                                 QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                                 QStringLiteral("ultrafast"), QStringLiteral("-tune"), QStringLiteral("zerolatency"),
                                 QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-bf"), QStringLiteral("0"),
                                 QStringLiteral("-x264-params"),
                                 QStringLiteral("keyint=%1:min-keyint=%1:scenecut=0:aud=1:repeat-headers=1").arg(keyEvery),
                                 QStringLiteral("-f"), QStringLiteral("h264"), QStringLiteral("-")};
        ffmpeg.start(QStringLiteral("ffmpeg"), arguments);
        if (!ffmpeg.waitForFinished(60'000) || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0)
            return std::nullopt;
        TestClip clip;
        clip.width = width;
        clip.height = height;
        clip.fps = fps;
        clip.units = cut(ffmpeg.readAllStandardOutput());
        if (clip.units.isEmpty() || !clip.units.first().key)
            return std::nullopt;
        return clip;
    }

    // The Annex B stream cut before each access unit delimiter (NAL type 9).
    static QList<Unit> cut(const QByteArray& stream) {
        QList<qsizetype> starts;
        QList<Unit> units;
        for (qsizetype at = 0; at + 4 < stream.size(); ++at)
            if (stream[at] == 0 && stream[at + 1] == 0 && stream[at + 2] == 1 && (stream[at + 3] & 0x1f) == 9)
                starts.append(at > 0 && stream[at - 1] == 0 ? at - 1 : at);
        for (qsizetype i = 0; i < starts.size(); ++i) {
            Unit unit;
            unit.data = stream.mid(starts[i], (i + 1 < starts.size() ? starts[i + 1] : stream.size()) - starts[i]);
            for (qsizetype at = 0; at + 3 < unit.data.size(); ++at)
                if (unit.data[at] == 0 && unit.data[at + 1] == 0 && unit.data[at + 2] == 1) {
                    const int type = unit.data[at + 3] & 0x1f;
                    unit.key = unit.key || type == 5;
                    unit.config = unit.config || type == 7;
                }
            units.append(unit);
        }
        return units;
    }
};

// The device's camera: its "capture" plays the clip's pictures on the shared clock; it shows no
// one else's pictures.
class ClipCameraIO final : public VelkCameraIO {
public:
    explicit ClipCameraIO(TestClip clip) : m_clip(std::move(clip)) {
        m_timer.setInterval(1000 / m_clip.fps);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { next(); });
    }

    Task<std::optional<CameraInfo>> info() override {
        CameraInfo info;
        info.lenses = {CameraLens::back, CameraLens::front};
        info.maxZoom = 4.0;
        info.tapFocus = true;
        co_return info;
    }
    Task<QString> permission() override { co_return QStringLiteral("granted"); }
    Task<bool> requestPermission() override { co_return true; }
    bool canShow() override { return true; }
    Task<bool> comeForward(QString) override { co_return true; }

    Task<void> startCapture(CameraSettings settings, std::int64_t) override {
        ++starts;
        last = settings;
        m_at = 0;
        m_timer.start();
        co_return;
    }
    Task<void> changeCapture(CameraSettings settings) override {
        last = settings;
        co_return;
    }
    Task<void> stopCapture() override {
        ++stops;
        m_timer.stop();
        co_return;
    }
    // The loop starts over at its first picture, a key one.
    void keyFrame() override { m_at = 0; }
    void holdFrames(bool hold) override { m_held = hold; }
    void setBitrate(std::int64_t) override {}
    void focus(std::optional<QPointF> point) override { focused.append(point); }

    Task<std::optional<int>> openView() override { co_return std::nullopt; }
    void closeView(int) override {}
    void show(int, const CameraFrame&) override {}
    void setLook(int, const QJsonObject&) override {}
    void preview(int, bool) override {}

    bool capturing() const { return m_timer.isActive(); }
    const TestClip& clip() const { return m_clip; }
    int starts = 0;
    int stops = 0;
    int sent = 0;
    std::optional<CameraSettings> last;
    // Where the watcher asked the camera to focus, in order (none: automatically).
    QList<std::optional<QPointF>> focused;

private:
    void next() {
        if (m_held)
            return;
        const TestClip::Unit& unit = m_clip.units.at(m_at);
        m_at = (m_at + 1) % m_clip.units.size();
        ++sent;
        emit encoded(CameraEncoded{.data = unit.data, .time = AudioClock::now(), .width = m_clip.width,
                                   .height = m_clip.height, .key = unit.key, .config = unit.config});
    }

    TestClip m_clip;
    QTimer m_timer;
    qsizetype m_at = 0;
    bool m_held = false;
};

// The lending side on a two-hub test device: its camera engine takes the camera sockets of the
// device's servers (made after this) and answers a computer's ask to dial back.
class TestCameraDevice {
public:
    TestCameraDevice(Device& device, TestClip clip)
        : m_device(device), m_io(std::make_unique<ClipCameraIO>(std::move(clip))),
          m_peers(std::make_unique<HubLinkPeers>(*device.hub, kWord, &openCamera, kTag, device.features->cameraDialBack())) {
        VelkCamera::Deps deps;
        deps.io = m_io.get();
        deps.peers = m_peers.get();
        deps.store = device.settings.get();
        deps.selfId = [known = device.known.get()] { return known->selfId().value_or(QString()); };
        deps.selfName = [name = device.name] { return name; };
        deps.kind = kWord;
        m_engine = std::make_unique<VelkCamera>(std::move(deps));
        m_engine->setAsker([asks = m_asks](CameraAsk ask) -> Task<AudioAnswer> {
            asks->asked.append(ask);
            co_return asks->answer;
        });
        LinkEngineJoints<VelkCamera>::takeSockets(*device.features->cameraTaker(), *m_engine, *device.hub);
        LinkEngineJoints<VelkCamera>::answerDialBacks(*m_engine, *device.hub, kWord, &openCamera, kTag);
        await(m_engine->load());
    }
    ~TestCameraDevice() {
        m_engine.reset();
        m_peers.reset();
    }

    // The device links its camera to a device it joined, as a phone does once connected: the
    // other side hears what it has. Whether the link came up.
    bool linkTo(const std::shared_ptr<SecurePeerClient>& client) {
        std::shared_ptr<MessageChannel> channel;
        try {
            channel = await(client->openCamera());
        } catch (const std::exception& e) {
            ADD_FAILURE() << "no camera channel: " << e.what();
            return false;
        }
        return m_engine->attach(clientKey(*m_device.hub, client), std::move(channel), true, m_device.name) != nullptr;
    }

    // What the device's owner answers every ask with from now on.
    void ownerAnswers(AudioAnswer answer) { m_asks->answer = answer; }
    const QList<CameraAsk>& asked() const { return m_asks->asked; }
    VelkCamera& engine() const { return *m_engine; }
    ClipCameraIO& camera() const { return *m_io; }

private:
    static inline const QString kWord = QStringLiteral("camera");
    static inline const QString kTag = QStringLiteral("Test camera");
    struct Asks {
        AudioAnswer answer = AudioAnswer::once;
        QList<CameraAsk> asked;
    };
    static Task<std::shared_ptr<MessageChannel>> openCamera(std::shared_ptr<SecurePeerClient> client) {
        std::shared_ptr<MessageChannel> channel = co_await client->openCamera();
        co_return channel;
    }

    Device& m_device;
    std::shared_ptr<Asks> m_asks = std::make_shared<Asks>();
    std::unique_ptr<ClipCameraIO> m_io;
    std::unique_ptr<HubLinkPeers> m_peers;
    std::unique_ptr<VelkCamera> m_engine;
};

// The phone joins the computer by the computer's code, as a phone scanning it does, and the
// computer lets it in to edit. The computer's key of the phone; empty when it did not join.
inline QString joinAsAPhone(Device& phone, Device& computer) {
    await(phone.hub->startNearby());
    await(computer.hub->startNearby());
    computer.hub->hooks().askNearby = [](std::shared_ptr<PeerRequest>) -> Task<std::optional<PeerGrant>> {
        co_return PeerGrant{PeerPermission::edit};
    };
    if (!await(phone.pairing->connect(computer.codeLink()).future()) ||
        !runUntil([&] { return computer.hub->devices().size() == 1; }))
        return QString();
    return computer.hub->devices().first().key;
}

// A phone that lends its camera and the computer that watches it, two devices of a test in one
// process; the computer's camera engine, as the run wires it, shows what it watches on a view of
// the host's. A fixture's part: it makes them, the fixture ends them.
struct PhoneWatchedHere {
    void makeDevices(const QString& folder, const TestClip& clip, CameraViews& views) {
        const quint16 pp = freeUdpPort();
        const quint16 pc = freeUdpPort();
        phone = std::make_unique<Device>(folder + QStringLiteral("/phone"), QStringLiteral("Pixel"), pp, pc, nullptr);
        computer = std::make_unique<Device>(folder + QStringLiteral("/computer"), QStringLiteral("Desk"), pc, pp, nullptr);
        lender = std::make_unique<TestCameraDevice>(*phone, clip);
        parts = std::make_unique<CameraEngineParts>(*computer->hub, *computer->settings, *computer->known,
                                                    computer->features->questions(), computer->features->cameraTaker(),
                                                    computer->features->cameraDialBack(), views);
        // As the run does before its servers start: the camera sockets a phone dials back come in.
        parts->takeSockets();
    }
    void endDevices() {
        parts.reset();
        lender.reset();
        computer.reset();
        phone.reset();
    }

    std::unique_ptr<Device> phone;
    std::unique_ptr<Device> computer;
    std::unique_ptr<TestCameraDevice> lender;
    std::unique_ptr<CameraEngineParts> parts;
};

} // namespace parvolan::test
