#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

namespace parvolan {

// The one beat that the program's moving views share, 25 times a second. Views that each kept a
// timer of their own changed in different frames, and every change draws the whole window again;
// on one beat they all change in the same frame. It runs while any view rides it.
class VelkMotionBeat : public QObject {
    Q_OBJECT
public:
    static constexpr int kIntervalMs = 40;

    explicit VelkMotionBeat(QObject* parent = nullptr);

    // The interface thread's beat, made on first use and owned by the application.
    static VelkMotionBeat* shared();

    // A view starts or stops riding; each join is matched by one leave.
    void join();
    void leave();
    bool running() const { return m_riders > 0; }
    // Beats so far, so that loops stepping at every n-th beat step on the same ones.
    quint64 count() const { return m_count; }
    // One beat, `seconds` after the one before: the timer's, or a test's.
    void strike(double seconds);

signals:
    // Seconds since the beat before (since the first join, for the first beat).
    void beat(double seconds);

private:
    QTimer m_timer;
    QElapsedTimer m_since;
    int m_riders = 0;
    quint64 m_count = 0;
};

// What a view holds to move on the shared beat: while `running`, `stepped` comes at each beat
// whose count `every` divides, with the seconds since the step before (or since it started), so
// every loop of one `every` steps in the same frames as the others.
class VelkBeatLoop : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool running READ running WRITE setRunning NOTIFY runningChanged)
    Q_PROPERTY(int every READ every WRITE setEvery NOTIFY everyChanged)
public:
    explicit VelkBeatLoop(QObject* parent = nullptr);
    ~VelkBeatLoop() override;

    // The beat to ride, in place of the shared one (before the loop first runs).
    void setBeat(VelkMotionBeat* beat) { m_beat = beat; }

    bool running() const { return m_running; }
    void setRunning(bool running);
    int every() const { return m_every; }
    void setEvery(int every);

signals:
    void stepped(double seconds);
    void runningChanged();
    void everyChanged();

private:
    void onBeat(double seconds);

    QPointer<VelkMotionBeat> m_beat;
    QMetaObject::Connection m_riding;
    bool m_running = false;
    int m_every = 1;
    double m_seconds = 0;
};

} // namespace parvolan
