#pragma once

#include "app/services/picture_sharing/camera_actions.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QTimer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <cstdint>

namespace parvolan {

class SettingsStore;
struct CameraWatch;
class VelkCamera;

// What every screen page reads of its watch and asks of the engine: it counts itself a viewer of
// the device while it lives (the engine watches while anyone does), shows the watch's state,
// picture and numbers, switches the picture's quality, tries again after a failure, and asks the
// other device to show its owner the setting that lets this computer work it. Input goes out only
// while the watch is live and the other device allows it.
class VelkScreenWatch : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ANONYMOUS
    // The screen engine's key of the device, and its name.
    Q_PROPERTY(QString device READ device WRITE setDevice NOTIFY changed)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    // "starting", "live" or "failed"; "none" without an engine.
    Q_PROPERTY(QString state READ state NOTIFY changed)
    Q_PROPERTY(bool live READ live NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(int view READ view NOTIFY changed)
    Q_PROPERTY(int pictureWidth READ pictureWidth NOTIFY changed)
    Q_PROPERTY(int pictureHeight READ pictureHeight NOTIFY changed)
    // The other device lets this one work it.
    Q_PROPERTY(bool controls READ controls NOTIFY changed)
    // The live numbers after "Live": "<n> ms" and "<n> fps", each while known.
    Q_PROPERTY(QStringList numbers READ numbers NOTIFY changed)
    // The same joined by "  ·  ", as one line.
    Q_PROPERTY(QString numbersLine READ numbersLine NOTIFY changed)
    Q_PROPERTY(bool fullHd READ fullHd NOTIFY changed)
    // The device's id on its page, which its live things are listed under; empty when unknown.
    Q_PROPERTY(QString pageId READ pageId NOTIFY changed)
    // Screenshots and recordings can be made here (the buttons are hidden otherwise).
    Q_PROPERTY(bool canKeep READ canKeep CONSTANT)
    Q_PROPERTY(bool recording READ recording NOTIFY recordingChanged)
    // Whole seconds since the recording began, "<minutes>:<seconds>"; empty while none runs.
    Q_PROPERTY(QString recordElapsed READ recordElapsed NOTIFY recordingChanged)
public:
    VelkScreenWatch(VelkCamera* engine, SettingsStore* settings, QObject* parent = nullptr);
    ~VelkScreenWatch() override;

    void classBegin() override {}
    void componentComplete() override;

    const QString& device() const { return m_device; }
    void setDevice(const QString& device);
    const QString& name() const { return m_name; }
    void setName(const QString& name);
    QString state() const;
    bool live() const;
    QString statusText() const;
    // What a page says of `watch` (none: not watched yet) of the device named `name` while it
    // shows no picture.
    static QString statusTextOf(const CameraWatch* watch, const QString& name);
    int view() const;
    int pictureWidth() const;
    int pictureHeight() const;
    bool controls() const;
    QStringList numbers() const;
    QString numbersLine() const { return numbers().join(QStringLiteral("  ·  ")); }
    bool fullHd() const;
    bool canKeep() const { return m_actions != nullptr; }
    QString pageId() const;
    bool recording() const;
    QString recordElapsed() const;
    // "3:07": minutes unpadded, seconds padded to two digits.
    static QString elapsedText(std::int64_t elapsedMs);

    // Starts a recording of the device's picture, or stops the one under way, and tells the
    // outcome in a toast while `page` is still there.
    static Task<void> record(QPointer<CameraActions> actions, QPointer<QObject> page, QString key, bool stop);

    // Where screenshots and recordings go (null: the page offers neither); set before the page
    // is shown.
    void setActions(CameraActions* actions);

    // Starts the engine's watch of `key`, or leaves the one being started or live as it is: a
    // second start of a watch under way would ask the other device a second time.
    static void startWatch(VelkCamera* engine, const QString& key, const QString& name);

    // Starts watching (with the device set); done once the page is made.
    Q_INVOKABLE void open();
    Q_INVOKABLE void switchQuality();
    Q_INVOKABLE void retry();
    Q_INVOKABLE void openControls();
    // Keeps what the picture shows in the Downloads folder, and says so in a toast.
    Q_INVOKABLE void screenshot();
    // Starts a recording of the picture, or stops the one under way and says where it went.
    Q_INVOKABLE void toggleRecording();
    // The page goes: input held down is let go, and this viewer is counted out.
    Q_INVOKABLE void close();

signals:
    void changed();
    void recordingChanged();

protected:
    // The toast after a kept screenshot.
    virtual QString shotSavedText() const { return QStringLiteral("Screenshot saved in Downloads"); }
    // The engine's watch of the device; null while there is none.
    const CameraWatch* watched() const;
    void send(const QJsonObject& map);
    // Lets go of what the page's input holds down, once, as the page closes.
    virtual void endInput() {}
    SettingsStore* settings() const { return m_settings; }
    VelkCamera* engine() const;

private:
    QPointer<VelkCamera> m_engine;
    QPointer<CameraActions> m_actions;
    SettingsStore* m_settings;
    // Advances the elapsed time while a recording runs.
    QTimer m_recordTick;
    QString m_device;
    QString m_name;
    bool m_opened = false;
    bool m_closed = false;
};

// An opening's own count as a viewer of a device, let go when the opening is done (also when it
// ends early): by then a page that opened counts itself, and a watch nobody came to stops.
class ViewerHold {
public:
    ViewerHold(QPointer<VelkCamera> engine, QString device);
    ~ViewerHold();
    ViewerHold(const ViewerHold&) = delete;
    ViewerHold& operator=(const ViewerHold&) = delete;

private:
    QPointer<VelkCamera> m_engine;
    QString m_device;
};

} // namespace parvolan
