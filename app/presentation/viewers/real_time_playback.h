#pragma once

#include "app/core/async/task.h"
#include "app/presentation/viewers/real_time_frames.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <optional>

namespace parvolan {

// Plays an animated picture in real time: one frame decoded ahead in a worker, each shown for its
// own duration, looping as the file asks and stopping on its last frame otherwise. It plays only
// while someone listens and pauses where it was when nobody does; the decoder is freed once the
// animation has finished. Failures are quiet: they reach `failed` and nothing is logged, because
// the page that shows the picture says so itself.
class RealTimePlayback : public QObject {
    Q_OBJECT
public:
    explicit RealTimePlayback(QObject* parent = nullptr);
    ~RealTimePlayback() override;

    // Starts over with `path` within maxWidth by maxHeight; what was shown stays until the first
    // frame of the new one replaces it.
    void load(const QString& path, int maxWidth, int maxHeight);
    // Frames advance only while someone listens.
    void setListening(bool listening);

    bool listening() const { return m_listening; }
    bool finished() const { return m_finished; }
    bool hasDecoder() const { return m_frames != nullptr; }
    int shownCount() const { return m_shownCount; }
    int frameCount() const { return m_frameCount; }
    QSize size() const { return m_size; }

signals:
    // A frame to put on screen.
    void shown(const QImage& image);
    void failed(const QString& error);

private:
    static Task<void> open(QPointer<RealTimePlayback> self, int generation, QString path, int maxWidth, int maxHeight);
    static Task<void> decode(QPointer<RealTimePlayback> self, int generation, std::shared_ptr<RealTimeFrames> frames);
    void fetch();
    void showNext();
    void timerFired();
    void fail(const QString& error);

    int m_generation = 0;
    // Shared with the worker that decodes the next frame; only one decode runs at a time.
    std::shared_ptr<RealTimeFrames> m_frames;
    std::optional<RealTimeFrames::Frame> m_pending;
    QTimer m_timer;
    bool m_listening = false;
    bool m_fetching = false;
    bool m_finished = false;
    int m_shownCount = 0;
    int m_frameCount = 0;
    int m_repetitions = 0;
    QSize m_size;
};

} // namespace parvolan
