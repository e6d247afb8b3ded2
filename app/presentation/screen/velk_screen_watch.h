#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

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
    int view() const;
    int pictureWidth() const;
    int pictureHeight() const;
    bool controls() const;
    QStringList numbers() const;
    QString numbersLine() const { return numbers().join(QStringLiteral("  ·  ")); }
    bool fullHd() const;

    // Starts watching (with the device set); done once the page is made.
    Q_INVOKABLE void open();
    Q_INVOKABLE void switchQuality();
    Q_INVOKABLE void retry();
    Q_INVOKABLE void openControls();
    // The page goes: input held down is let go, and this viewer is counted out.
    Q_INVOKABLE void close();

signals:
    void changed();

protected:
    // The engine's watch of the device; null while there is none.
    const CameraWatch* watched() const;
    void send(const QJsonObject& map);
    // Lets go of what the page's input holds down, once, as the page closes.
    virtual void endInput() {}
    SettingsStore* settings() const { return m_settings; }
    VelkCamera* engine() const;

private:
    QPointer<VelkCamera> m_engine;
    SettingsStore* m_settings;
    QString m_device;
    QString m_name;
    bool m_opened = false;
    bool m_closed = false;
};

} // namespace parvolan
