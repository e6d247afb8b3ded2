/*
 * Writes pictures into a movie on a worker thread that runs queued jobs one after another. `start`
 * opens the file and the thread, `append` stamps a picture with the time and queues it, and the
 * first picture to reach the worker sets up the encoder and the movie's size. `finish` and the
 * destructor queue the closing job, which empties the encoder, writes the trailer and closes the
 * file. The lock covers the job queue and the quitting flag; the encoder's state needs none,
 * because once the thread runs only its jobs touch it.
 */
#include "host/camera/camera_recorder.h"

#include "host/camera/camera_files.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <QFile>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace parvolan::camera {

namespace {

const QString kMovieName = QStringLiteral("Parvolan Camera");

qint64 steadyMicroseconds() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QString avError(int status) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(status, text, sizeof text);
    return QString::fromUtf8(text);
}

} // namespace

struct CameraRecorder::State {
    QString path;
    std::function<void(const QString&)> log;
    std::function<qint64()> nowUs;
    int backlog = kBacklog;

    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool quitting = false;
    std::thread worker;

    // Only on the worker.
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    // The newest packet, kept back until the next one shows how long it lasts.
    AVPacket* held = nullptr;
    std::int64_t lastDuration = 1;
    SwsContext* scaler = nullptr;
    bool started = false;
    bool finished = false;
    // Set once a packet has reached the file; without one, `finishNow` removes the movie.
    bool wrote = false;
    qint64 firstUs = 0;
    qint64 lastPts = -1;

    // With a backlog of 8, a picture that finds eight jobs waiting is dropped; the job being run
    // is already off the queue and does not count. Closing jobs are queued as not droppable, so a
    // full queue cannot lose them.
    void queue(std::function<void()> job, bool droppable) {
        {
            std::lock_guard<std::mutex> held(lock);
            // The encoder is behind: this picture is dropped, the movie keeps real time.
            if (droppable && int(jobs.size()) >= backlog)
                return;
            jobs.push_back(std::move(job));
        }
        wake.notify_one();
    }

    void run() {
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            wake.wait(held, [this] { return quitting || !jobs.empty(); });
            // Reached with an empty queue only when quitting, so jobs queued before that are still
            // run.
            if (jobs.empty())
                return;
            std::function<void()> job = std::move(jobs.front());
            jobs.pop_front();
            // The job runs without the lock, so `append` does not wait for the encoder.
            held.unlock();
            job();
            held.lock();
        }
    }

    void fail(const QString& why) {
        if (log)
            log(QStringLiteral("Parvolan camera: recording failed: ") + why);
        // Later pictures are ignored from here on, and `finishNow` answers nothing.
        finished = true;
    }

    bool open(int width, int height) {
        const AVCodec* x264 = avcodec_find_encoder_by_name("libx264");
        if (!x264) {
            fail(QStringLiteral("no H.264 encoder"));
            return false;
        }
        codec = avcodec_alloc_context3(x264);
        codec->width = width;
        codec->height = height;
        codec->pix_fmt = AV_PIX_FMT_YUV420P;
        // Milliseconds: pictures are timed by the clock, not counted.
        codec->time_base = AVRational{1, 1000};
        codec->framerate = AVRational{60, 1};
        // Six bits a pixel each second, but at least 4,000,000: 1920×1080 gives 12,441,600, while
        // 640×480 would give 1,843,200 and is raised.
        codec->bit_rate = std::max<std::int64_t>(std::int64_t(width) * height * 6, 4'000'000);
        codec->gop_size = 120;
        // Pictures leave the encoder in the order they came: no reordering delay to cut at the start.
        codec->max_b_frames = 0;
        av_opt_set(codec->priv_data, "preset", "veryfast", 0);
        // Such a container keeps the codec's headers in its own header and not in the stream, and
        // the encoder has to know this before it is opened.
        if (format->oformat->flags & AVFMT_GLOBALHEADER)
            codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (const int status = avcodec_open2(codec, x264, nullptr); status < 0) {
            fail(avError(status));
            return false;
        }
        stream = avformat_new_stream(format, nullptr);
        stream->time_base = codec->time_base;
        avcodec_parameters_from_context(stream->codecpar, codec);
        // The muxer may replace the stream's time base here, so durations are worked out after
        // this call and `drain` converts each packet's times.
        if (const int status = avformat_write_header(format, nullptr); status < 0) {
            fail(avError(status));
            return false;
        }
        // Until a second picture says otherwise, a picture lasts a sixtieth of a second.
        lastDuration = std::max<std::int64_t>(1, av_rescale_q(1, AVRational{1, 60}, stream->time_base));
        frame = av_frame_alloc();
        frame->format = codec->pix_fmt;
        frame->width = width;
        frame->height = height;
        av_frame_get_buffer(frame, 0);
        packet = av_packet_alloc();
        return true;
    }

    // Each packet is written when the next one comes, so that it carries how long it is shown;
    // the last is shown as long as the one before it.
    void write(AVPacket* next) {
        if (held) {
            // For packets at 0, 33 and 66, the first is written with 33 when the second comes, the
            // second with 33 when the third comes, and the last repeats 33 at the end. The minimum
            // of 1 keeps a duration from being zero.
            if (next)
                lastDuration = std::max<std::int64_t>(1, next->pts - held->pts);
            held->duration = lastDuration;
            if (av_interleaved_write_frame(format, held) == 0)
                wrote = true;
            av_packet_free(&held);
        }
        // The caller releases its packet straight after this call, so a reference of its own is
        // needed.
        if (next)
            held = av_packet_clone(next);
    }

    // One picture may yield no packet or several, hence the loop. A null frame tells the encoder
    // that no more will come; it then hands out what it still holds, and the last kept packet is
    // written.
    void drain(AVFrame* sent) {
        if (avcodec_send_frame(codec, sent) < 0)
            return;
        while (avcodec_receive_packet(codec, packet) == 0) {
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            write(packet);
            av_packet_unref(packet);
        }
        if (!sent)
            write(nullptr);
    }

    void append(const QImage& given, qint64 at) {
        if (finished)
            return;
        // On a little-endian machine RGB32 lies in memory as blue, green, red and an unused byte,
        // which matches the BGRA given to the scaler.
        const QImage picture = given.convertToFormat(QImage::Format_RGB32);
        if (!started) {
            // Four-two-zero pictures have even sides.
            if (!open(picture.width() & ~1, picture.height() & ~1))
                return;
            started = true;
            firstUs = at;
        }
        // The scaler is reused while the sizes stay the same and rebuilt when a picture of another
        // size comes; the target stays the codec's size.
        scaler = sws_getCachedContext(scaler, picture.width(), picture.height(), AV_PIX_FMT_BGRA, codec->width,
                                      codec->height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
        // The encoder may still refer to the last picture's buffer; this call then gives the frame
        // a new one to draw into.
        if (!scaler || av_frame_make_writable(frame) < 0)
            return;
        const uint8_t* planes[1] = {picture.constBits()};
        const int strides[1] = {int(picture.bytesPerLine())};
        sws_scale(scaler, planes, strides, 0, picture.height(), frame->data, frame->linesize);
        // Milliseconds since the first picture, strictly rising as the encoder needs: pictures at
        // 16,400 and 16,900 microseconds both give 16, so the second becomes 17. Starting
        // `lastPts` at -1 lets the first picture have 0.
        qint64 pts = (at - firstUs) / 1000;
        if (pts <= lastPts)
            pts = lastPts + 1;
        lastPts = pts;
        frame->pts = pts;
        drain(frame);
    }

    std::optional<QString> finishNow() {
        if (finished)
            return std::nullopt;
        // Set before anything is written, so a second finish, such as the destructor's after an
        // explicit one, does nothing.
        finished = true;
        // No picture came, so no header was written either and there is no trailer to add; the
        // empty file is removed.
        if (!started) {
            close();
            QFile::remove(path);
            return std::nullopt;
        }
        drain(nullptr);
        const bool trailed = av_write_trailer(format) == 0;
        // Closed before the path is handed out, so whoever receives it finds the complete file.
        close();
        if (!trailed || !wrote) {
            QFile::remove(path);
            return std::nullopt;
        }
        return path;
    }

    // The file is closed first, because its handle belongs to the format context freed next. The
    // other calls accept null, so this also works when the encoder was never opened.
    void close() {
        if (format && !(format->oformat->flags & AVFMT_NOFILE) && format->pb)
            avio_closep(&format->pb);
        avformat_free_context(format);
        format = nullptr;
        avcodec_free_context(&codec);
        av_frame_free(&frame);
        av_packet_free(&packet);
        av_packet_free(&held);
        sws_freeContext(scaler);
        scaler = nullptr;
    }
};

// `why` must not be null, as each failure writes to it. Opening the file here also takes the name,
// so the next recorder's search passes over it.
std::unique_ptr<CameraRecorder> CameraRecorder::start(Options options, QString* why) {
    const QString folder = options.folder.isEmpty() ? CameraFiles::downloads() : options.folder;
    const QDateTime now = options.wallClock ? options.wallClock() : QDateTime::currentDateTime();
    const std::optional<QString> path = CameraFiles::fresh(folder, kMovieName, QStringLiteral("mov"), now);
    if (!path) {
        *why = QStringLiteral("The folder %1 could not be made").arg(folder);
        return nullptr;
    }
    auto state = std::make_shared<State>();
    state->path = *path;
    state->log = std::move(options.log);
    state->backlog = options.backlog;
    state->nowUs = options.nowUs ? std::move(options.nowUs) : std::function<qint64()>(steadyMicroseconds);
    const QByteArray name = path->toUtf8();
    if (const int status = avformat_alloc_output_context2(&state->format, nullptr, "mov", name.constData()); status < 0) {
        *why = avError(status);
        return nullptr;
    }
    if (const int status = avio_open(&state->format->pb, name.constData(), AVIO_FLAG_WRITE); status < 0) {
        avformat_free_context(state->format);
        state->format = nullptr;
        *why = avError(status);
        return nullptr;
    }
    // A plain pointer is enough for the thread, because the destructor joins it before the state
    // is released.
    State* const raw = state.get();
    state->worker = std::thread([raw] { raw->run(); });
    return std::unique_ptr<CameraRecorder>(new CameraRecorder(std::move(state)));
}

CameraRecorder::CameraRecorder(std::shared_ptr<State> state) : m_state(std::move(state)) {}

CameraRecorder::~CameraRecorder() {
    // An unfinished movie is finished first: what was recorded is kept, not cut off.
    m_state->queue([state = m_state.get()] { state->finishNow(); }, false);
    {
        std::lock_guard<std::mutex> held(m_state->lock);
        // Set after the closing job is queued; as `run` leaves only with an empty queue, that job
        // is still done. The join waits for all of it, so a recorder must not be destroyed on its
        // own worker, for instance inside `done`.
        m_state->quitting = true;
    }
    m_state->wake.notify_one();
    m_state->worker.join();
}

void CameraRecorder::append(const QImage& picture) {
    // The time is read on the caller's thread, so waiting in the queue does not shift the picture
    // in the movie. The job's copy shares the picture's pixels until it has run.
    const qint64 at = m_state->nowUs();
    m_state->queue([state = m_state.get(), picture, at] { state->append(picture, at); }, true);
}

void CameraRecorder::finish(std::function<void(std::optional<QString>)> done) {
    m_state->queue([state = m_state.get(), done = std::move(done)] { done(state->finishNow()); }, false);
}

const QString& CameraRecorder::path() const { return m_state->path; }

} // namespace parvolan::camera
