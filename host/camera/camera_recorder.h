#pragma once

#include <QDateTime>
#include <QImage>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace parvolan::camera {

// Records the shown pictures of a view into an H.264 QuickTime movie (libavformat's mov muxer,
// libx264). Every picture is timed by the clock when it is handed in, so gaps stay gaps; the
// encoder works on a thread of its own and a picture it is behind on is dropped rather than
// waited for. The movie keeps the size of its first picture: a later picture of another size is
// scaled to it, so a turned phone never breaks the file.
class CameraRecorder {
public:
    static constexpr int kBacklog = 8;

    struct Options {
        // Empty: CameraFiles::downloads().
        QString folder;
        // Microseconds on a steady clock; empty: the system's.
        std::function<qint64()> nowUs;
        // For the file's name; empty: the current date and time.
        std::function<QDateTime()> wallClock;
        std::function<void(const QString&)> log;
        // Pictures waiting for the encoder beyond which a new one is dropped.
        int backlog = kBacklog;
    };

    // A recorder with its movie's name taken ("Parvolan Camera <date and time>.mov"); nothing,
    // with the reason in `why`, when the folder or the file cannot be made.
    static std::unique_ptr<CameraRecorder> start(Options options, QString* why);
    ~CameraRecorder();
    CameraRecorder(const CameraRecorder&) = delete;
    CameraRecorder& operator=(const CameraRecorder&) = delete;

    // Any thread; returns at once.
    void append(const QImage& picture);
    // `done` gets the movie's path when a movie was completed, else nothing; on the recorder's
    // thread. A second finish answers nothing.
    void finish(std::function<void(std::optional<QString>)> done);
    const QString& path() const;

private:
    struct State;
    explicit CameraRecorder(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

} // namespace parvolan::camera
