#pragma once

#include "host/camera/camera_effects.h"
#include "host/camera/camera_recorder.h"
#include "host/camera/serial_queue.h"
#include "host/camera/virtual_camera.h"
#include "host/screen/decode_queue.h"
#include "toolkit/texture_registry.h"

#include <QByteArray>
#include <QImage>
#include <QVariantMap>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace parvolan::camera {

// One watched picture on this computer: its received frames ("VV" header, H.264 payload) are
// decoded off the interface thread in a bounded queue, drawn through the view's own effects
// pipeline on a drawing thread (one pending picture, newest wins), and the newest result is
// what the window shows (the texture registry, under the view's id), the recorder records and
// the virtual camera offers. A plain view (a watched screen) shows what it decodes as it is, only
// turned upright as the sender says.
// Reports (shown size, receive-to-show time, previews, decoder errors) go out through `emit`.
class CameraView {
public:
    // Called on any thread: the channel takes reports to its own.
    using Emit = std::function<void(QVariantMap event)>;

    struct Parts {
        CameraEffects::Parts effects;
        VirtualCamera* apps = nullptr;
        CameraRecorder::Options recording;
        // Seconds on a steady clock; empty: the system's.
        std::function<double()> now;
        // Where the shown picture goes for the window; null: nowhere (it is still kept).
        toolkit::TextureRegistry* textures = nullptr;
        // Stands in for the H.264 decoder in tests; empty: the real one.
        screen::DecodeQueue::Decode decode;
        // No look is drawn: the picture is shown as it was decoded, turned upright.
        bool plain = false;
    };

    CameraView(qint64 id, Emit reporter, Parts parts);
    ~CameraView();
    CameraView(const CameraView&) = delete;
    CameraView& operator=(const CameraView&) = delete;

    qint64 id() const { return m_id; }
    bool plain() const { return m_parts.plain; }
    // On the interface thread, for each frame the library received.
    void push(const QByteArray& frame);
    // No frame is decoded or drawn afterwards, and the window's picture goes.
    void close();

    CameraEffects& effects() { return m_effects; }
    QImage latest() const;
    void setPreviews(bool on);
    void setFeedsApps(bool on);
    bool feedsApps() const;

    // Nothing when recording runs (started now or already running); else why not.
    std::optional<QString> startRecording();
    std::unique_ptr<CameraRecorder> takeRecorder();
    // A full-size JPEG of the newest shown picture, or nothing; `done` on a worker thread.
    void snapshot(std::function<void(std::optional<QByteArray>)> done);

private:
    void decoded(const QImage& picture);
    void draw();
    // What was drawn (or, for a plain view, decoded) becomes the shown picture.
    void show(const QImage& shown, double pushedAt);
    void report(const QImage& shown, double pushedAt);
    void preview(const QImage& shown);

    const qint64 m_id;
    Emit m_emit;
    Parts m_parts;
    CameraEffects m_effects;

    mutable std::mutex m_lock;
    bool m_closed = false;                       // (lock)
    QImage m_latest;                             // (lock)
    std::optional<QImage> m_pending;             // (lock)
    double m_pendingPushed = 0;                  // (lock)
    bool m_drawing = false;                      // (lock)
    bool m_previews = false;                     // (lock)
    bool m_previewBusy = false;                  // (lock)
    double m_previewAt = -1;                     // (lock)
    bool m_feedsApps = false;                    // (lock)
    std::unique_ptr<CameraRecorder> m_recorder;  // (lock)

    // Set by the interface thread for the frame being decoded, read by the drawing thread.
    std::atomic<int> m_turns{0};
    std::atomic<bool> m_facing{false};
    double m_pushedAt = 0;
    // The drawing thread's (a plain view's: the interface thread's).
    QSize m_shownSize;
    double m_decodeSum = 0;
    int m_decodeCount = 0;
    double m_statsAt = 0;

    // Last, so they end first: no job of theirs outlives what it uses.
    SerialQueue m_side;
    SerialQueue m_draw;
    std::unique_ptr<screen::DecodeQueue> m_decoder;
};

} // namespace parvolan::camera
