/*
 * Offers pictures to other programs as a PipeWire camera node that starts its own graph cycles.
 * Opening starts a loop thread, connects to the server and offers one fixed format; when a format
 * is settled, the buffer layout is sent back. From then on each write leaves a picture in a
 * one-place slot and triggers a cycle, and the process callback takes it from there into a stream
 * buffer. A mutex guards the slot, while the loop's own lock guards calls on PipeWire objects made
 * from outside its thread.
 */
#include "host/camera/camera_target.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace parvolan::camera {

namespace {

// Four bytes a pixel with no row padding: 1920 × 4 = 7680 bytes a row, so 7680 × 1080 = 8294400
// bytes a picture.
constexpr int kStride = CameraTarget::kWidth * 4;

// A video source node driven by pictures: each written picture starts one cycle of the graph, in
// which it is copied into the stream's next free buffer. With no free buffer (the consumer is
// behind) the picture is dropped; only the newest picture waits.
class PipeWireCamera final : public CameraTarget {
public:
    ~PipeWireCamera() override {
        // Stopping joins the loop's thread, so no callback can run while the rest is taken down;
        // it must be called without the loop lock held. Then each object goes before the one it
        // was made from. The null checks let this also clean up after an open that failed halfway.
        if (m_loop)
            pw_thread_loop_stop(m_loop);
        if (m_stream)
            pw_stream_destroy(m_stream);
        if (m_core)
            pw_core_disconnect(m_core);
        if (m_context)
            pw_context_destroy(m_context);
        if (m_loop)
            pw_thread_loop_destroy(m_loop);
    }

    bool open(QString* why) {
        pw_init(nullptr, nullptr);
        m_loop = pw_thread_loop_new("parvolan-camera", nullptr);
        if (!m_loop) {
            *why = QStringLiteral("Install OBS to use it as a camera in other apps");
            return false;
        }
        m_context = pw_context_new(pw_thread_loop_get_loop(m_loop), nullptr, 0);
        if (!m_context || pw_thread_loop_start(m_loop) != 0) {
            *why = QStringLiteral("Install OBS to use it as a camera in other apps");
            return false;
        }
        // The thread is running from here on, so connecting and setting up the stream happen under
        // its lock. Each way out below unlocks first, because the destructor that follows a failed
        // open waits for that thread.
        pw_thread_loop_lock(m_loop);
        m_core = pw_context_connect(m_context, nullptr, 0);
        if (!m_core) {
            pw_thread_loop_unlock(m_loop);
            // Neither a loopback camera nor a sound server: nothing here can show a camera.
            *why = QStringLiteral("Install OBS to use it as a camera in other apps");
            return false;
        }
        pw_properties* props = pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_TYPE, "Video",
                                                 PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Camera",
                                                 PW_KEY_NODE_NAME, "parvolan-camera", PW_KEY_NODE_DESCRIPTION,
                                                 "Parvolan Camera", PW_KEY_APP_NAME, "Parvolan", nullptr);
        // The stream takes ownership of props, so they are not freed here.
        m_stream = pw_stream_new(m_core, "parvolan-camera", props);
        if (!m_stream) {
            pw_thread_loop_unlock(m_loop);
            *why = QStringLiteral("OBS Virtual Camera did not open (%1)").arg(-errno);
            return false;
        }
        // The listener keeps a pointer to this table rather than a copy, so it has to outlive the
        // call; static does that.
        static const pw_stream_events events = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.param_changed = &PipeWireCamera::paramChanged;
            e.process = &PipeWireCamera::process;
            return e;
        }();
        pw_stream_add_listener(m_stream, &m_hook, &events, this);

        uint8_t buffer[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        const spa_pod* params[1] = {offeredFormat(builder)};
        // As the driver, the stream starts a cycle only when write triggers one. Mapped buffers
        // are what give process a plain pointer in plane.data.
        const int connected =
            pw_stream_connect(m_stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                              pw_stream_flags(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
        pw_thread_loop_unlock(m_loop);
        if (connected < 0) {
            *why = QStringLiteral("OBS Virtual Camera did not start (%1)").arg(connected);
            return false;
        }
        return true;
    }

    // The picture must be kWidth × kHeight with four bytes a pixel, since process copies that many
    // rows and bytes without looking at its size.
    bool write(const QImage& picture) override {
        {
            std::lock_guard<std::mutex> held(m_lock);
            m_pending = picture;
        }
        // m_lock is released before the loop lock is taken. Callbacks run with the loop lock held
        // and process then takes m_lock, so holding both here in the opposite order could
        // deadlock.
        pw_thread_loop_lock(m_loop);
        const bool started = pw_stream_trigger_process(m_stream) == 0;
        pw_thread_loop_unlock(m_loop);
        // The copy happens on the loop's thread, so a drop reported here may belong to an earlier
        // picture. Reading the flag clears it, and each drop is told at most once; when the
        // trigger fails, the flag stays for the next write.
        return started && !m_dropped.exchange(false);
    }

private:
    // PipeWire's building macros take their values through C varargs and compound literals,
    // which C++ does not keep alive the same way: the pods are built value by value.
    static const spa_pod* offeredFormat(spa_pod_builder& b) {
        spa_pod_frame object{};
        spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
        spa_pod_builder_prop(&b, SPA_FORMAT_mediaType, 0);
        spa_pod_builder_id(&b, SPA_MEDIA_TYPE_video);
        spa_pod_builder_prop(&b, SPA_FORMAT_mediaSubtype, 0);
        spa_pod_builder_id(&b, SPA_MEDIA_SUBTYPE_raw);
        spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_format, 0);
        // QImage's RGB32 lies in memory as B, G, R and a filler byte on a little-endian machine,
        // which is this format, so rows need no conversion.
        spa_pod_builder_id(&b, SPA_VIDEO_FORMAT_BGRx);
        spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_size, 0);
        spa_pod_builder_rectangle(&b, kWidth, kHeight);
        // Pictures come when the watched camera sends them: any rate up to 60 a second.
        spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_framerate, 0);
        spa_pod_frame rates{};
        // A range choice lists its default first, then the lowest and the highest value: 30, 0 and
        // 60 a second here.
        spa_pod_builder_push_choice(&b, &rates, SPA_CHOICE_Range, 0);
        spa_pod_builder_fraction(&b, 30, 1);
        spa_pod_builder_fraction(&b, 0, 1);
        spa_pod_builder_fraction(&b, 60, 1);
        spa_pod_builder_pop(&b, &rates);
        // The pod lies in the caller's buffer, which has to live until the pod has been handed
        // over.
        return static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &object));
    }

    static const spa_pod* buffersParam(spa_pod_builder& b) {
        spa_pod_frame object{};
        spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers);
        spa_pod_builder_prop(&b, SPA_PARAM_BUFFERS_buffers, 0);
        spa_pod_frame count{};
        // Four buffers are preferred, and anything from 2 to 8 is accepted.
        spa_pod_builder_push_choice(&b, &count, SPA_CHOICE_Range, 0);
        spa_pod_builder_int(&b, 4);
        spa_pod_builder_int(&b, 2);
        spa_pod_builder_int(&b, 8);
        spa_pod_builder_pop(&b, &count);
        spa_pod_builder_prop(&b, SPA_PARAM_BUFFERS_blocks, 0);
        spa_pod_builder_int(&b, 1);
        spa_pod_builder_prop(&b, SPA_PARAM_BUFFERS_size, 0);
        spa_pod_builder_int(&b, kStride * kHeight);
        spa_pod_builder_prop(&b, SPA_PARAM_BUFFERS_stride, 0);
        spa_pod_builder_int(&b, kStride);
        spa_pod_builder_prop(&b, SPA_PARAM_BUFFERS_dataType, 0);
        spa_pod_frame types{};
        spa_pod_builder_push_choice(&b, &types, SPA_CHOICE_Flags, 0);
        // The value is a mask with one bit for each memory type, so the peer may pick either plain
        // memory or a memory file.
        spa_pod_builder_int(&b, (1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd));
        spa_pod_builder_pop(&b, &types);
        return static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &object));
    }

    static void paramChanged(void* data, uint32_t id, const spa_pod* param) {
        auto* self = static_cast<PipeWireCamera*>(data);
        // A null param means the format was cleared, and then there is no layout to announce.
        if (!param || id != SPA_PARAM_Format)
            return;
        uint8_t buffer[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        const spa_pod* params[1] = {buffersParam(builder)};
        pw_stream_update_params(self->m_stream, params, 1);
    }

    static void process(void* data) {
        auto* self = static_cast<PipeWireCamera*>(data);
        QImage picture;
        {
            std::lock_guard<std::mutex> held(self->m_lock);
            picture = std::move(self->m_pending);
            // Leaves the slot null, so a cycle with no new picture ends at the test below without
            // taking a buffer.
            self->m_pending = QImage();
        }
        if (picture.isNull())
            return;
        pw_buffer* taken = pw_stream_dequeue_buffer(self->m_stream);
        if (!taken) {
            self->m_dropped = true;
            return;
        }
        spa_data& plane = taken->buffer->datas[0];
        // A buffer that is unmapped or too small is left unfilled, but it is still queued below: a
        // dequeued buffer that is not given back is lost to the stream.
        if (plane.data && plane.maxsize >= uint32_t(kStride * kHeight)) {
            auto* into = static_cast<uint8_t*>(plane.data);
            for (int y = 0; y < kHeight; ++y)
                std::memcpy(into + y * kStride, picture.constScanLine(y), kStride);
            // The consumer reads the extent of the picture from the chunk, so it is set anew for
            // each buffer.
            plane.chunk->offset = 0;
            plane.chunk->stride = kStride;
            plane.chunk->size = uint32_t(kStride * kHeight);
        }
        pw_stream_queue_buffer(self->m_stream, taken);
    }

    pw_thread_loop* m_loop = nullptr;
    pw_context* m_context = nullptr;
    pw_core* m_core = nullptr;
    pw_stream* m_stream = nullptr;
    spa_hook m_hook{};
    std::mutex m_lock;
    QImage m_pending;
    std::atomic<bool> m_dropped{false};
};

} // namespace

std::unique_ptr<CameraTarget> openPipeWireCamera(QString* why) {
    auto camera = std::make_unique<PipeWireCamera>();
    // On failure the destructor releases whatever open had made, and why holds the reason.
    if (!camera->open(why))
        return nullptr;
    return camera;
}

} // namespace parvolan::camera
