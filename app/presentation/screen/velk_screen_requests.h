#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace parvolan {

class RemoteControlSetting;
class ScreenPageRequests;
class VelkCamera;
class VelkWindows;

// What the screen layer answers: a request to open a device's screen page, and a watching
// device asking this computer's owner to look at "Allow remote control".
class VelkScreenRequests : public QObject {
    Q_OBJECT
    QML_ELEMENT
public:
    // Over the run's screen context.
    explicit VelkScreenRequests(QObject* parent = nullptr);
    VelkScreenRequests(ScreenPageRequests* requests, RemoteControlSetting* control, VelkCamera* engine,
                       QObject* parent = nullptr);

    // Whether the device under `device` is a computer (its screen has the computer page).
    Q_INVOKABLE bool isComputer(const QString& device) const;
    // Opens the device's screen page in a floating window sized for the display it opens on
    // (its logical size; zero when unknown); `pushWanted` when no window could be opened.
    Q_INVOKABLE void openWindow(const QString& device, const QString& name, double displayWidth, double displayHeight);

signals:
    void openRequested(const QString& device, const QString& name);
    void controlsAsked();
    // The page goes into the main window instead.
    void pushWanted(const QString& device, const QString& name);

private:
    QPointer<VelkCamera> m_engine;
    QPointer<VelkWindows> m_windows;
};

// The owner's "Allow remote control", as the settings show it.
class VelkRemoteControl : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool on READ on WRITE setOn NOTIFY changed)
    Q_PROPERTY(bool available READ available CONSTANT)
    Q_PROPERTY(QString label READ label CONSTANT)
public:
    explicit VelkRemoteControl(QObject* parent = nullptr);
    VelkRemoteControl(RemoteControlSetting* control, QObject* parent = nullptr);

    bool on() const;
    void setOn(bool on);
    bool available() const;
    QString label() const;

signals:
    void changed();

private:
    QPointer<RemoteControlSetting> m_control;
};

} // namespace parvolan
