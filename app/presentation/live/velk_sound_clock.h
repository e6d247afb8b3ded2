#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace parvolan {

// The pulse of one sound view: running time, a live level smoothed so that it rises fast and
// falls slowly, and how far the view has come alive. The view's frame ticker calls `advance`
// while `running`; painters read the pulse, so a frame repaints without rebuilding anything.
class VelkSoundClock : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    // The live level now, 0 to 1; read at each frame.
    Q_PROPERTY(double input READ input WRITE setInput NOTIFY inputChanged)
    // Whether the desktop lets repeating motion run; the program being hidden stops it too.
    Q_PROPERTY(bool allowed READ allowed WRITE setAllowed NOTIFY allowedChanged)
    Q_PROPERTY(double t READ t NOTIFY pulsed)
    Q_PROPERTY(double level READ level NOTIFY pulsed)
    Q_PROPERTY(double presence READ presence NOTIFY pulsed)
    // Whether the frame ticker should run.
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)
public:
    // Frame gaps longer than this are taken as this, so a stalled frame never makes motion jump.
    static constexpr double kLongestFrame = 0.05;
    static constexpr double kRiseRate = 18;
    static constexpr double kFallRate = 4;
    static constexpr double kPresenceRate = 5;
    static constexpr double kGone = 0.005;

    explicit VelkSoundClock(QObject* parent = nullptr);

    bool active() const { return m_active; }
    void setActive(bool active);
    double input() const { return m_input; }
    void setInput(double input);
    bool allowed() const { return m_allowed; }
    void setAllowed(bool allowed);
    double t() const { return m_t; }
    double level() const { return m_level; }
    double presence() const { return m_presence; }
    bool running() const { return m_running; }

    // One frame, `dt` seconds after the one before.
    Q_INVOKABLE void advance(double dt);

signals:
    void activeChanged();
    void inputChanged();
    void allowedChanged();
    void pulsed();
    void runningChanged();

private:
    void sync();
    void setRunning(bool running);

    bool m_active = false;
    double m_input = 0;
    bool m_allowed = true;
    // The program shows: counted so while no state is known yet.
    bool m_foreground = true;
    double m_t = 0;
    double m_level = 0;
    double m_presence = 0;
    bool m_running = false;
};

} // namespace parvolan
