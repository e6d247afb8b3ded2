#pragma once

#include "app/presentation/video/video_controller.h"

namespace parvolan::test {

// A player moved by hand: its operations take effect at once, and a seek reports its end
// only when the test says so, as a real player does some frames later.
class FakeVideoController final : public VideoController {
public:
    explicit FakeVideoController(qint64 length = 600'000, QString path = QStringLiteral("/videos/a.mp4"))
        : VideoController(std::move(path))
        , m_length(length) {}

    bool initialised() const override { return m_initialised; }
    qint64 length() const override { return m_length; }
    qint64 position() const override { return m_position; }
    bool playing() const override { return m_playing; }
    bool buffering() const override { return m_buffering; }
    bool looping() const override { return m_looping; }
    double volume() const override { return m_volume; }
    double speed() const override { return m_speed; }
    QSize pictureSize() const override { return m_size; }
    QString error() const override { return m_error; }

    void play() override { set(m_playing, true); }
    void pause() override { set(m_playing, false); }
    // The place changes only when the test lets the seek finish.
    void seek(qint64 ms) override { seeks.append(ms); }
    void setSpeed(double speed) override { set(m_speed, speed); }
    void setVolume(double volume) override { set(m_volume, volume); }
    void setLooping(bool looping) override { set(m_looping, looping); }

    void finishSeek() {
        set(m_position, seeks.last());
        emit seekFinished(seeks.last());
    }
    void moveTo(qint64 ms) { set(m_position, ms); }
    // A player that tells its length only after it opened.
    void setLength(qint64 ms) { set(m_length, ms); }
    void setPicture(QSize size) { set(m_size, size); }
    void setInitialised(bool on) { set(m_initialised, on); }
    void setError(const QString& text) { set(m_error, text); }

    QList<qint64> seeks;

protected:
    void outputChanged(QObject*) override {}

private:
    template <typename T> void set(T& field, const T& value) {
        field = value;
        emit changed();
    }
    bool m_initialised = true;
    QString m_error;
    qint64 m_length;
    qint64 m_position = 0;
    bool m_playing = false;
    bool m_buffering = false;
    bool m_looping = false;
    double m_volume = 1.0;
    double m_speed = 1.0;
    QSize m_size{1920, 1080};
};

} // namespace parvolan::test
