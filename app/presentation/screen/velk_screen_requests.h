#pragma once

#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;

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
    // Starts watching the device, then opens its screen page in a floating window sized for what
    // is known of it and for the display it opens on (its logical size; zero when unknown);
    // `pushWanted` when no window could be opened. Until the page has taken the watch over, the
    // opening itself counts as its viewer, so a watch that no page came to is stopped again.
    Q_INVOKABLE void openWindow(const QString& device, const QString& name, double displayWidth, double displayHeight);
    // The device's watch told only now that it is a computer: its phone page gives way to the
    // computer page, in a new window where it had one (else `pushWanted`), and the watch runs on
    // across the change.
    Q_INVOKABLE void handOver(const QString& device, const QString& name, double displayWidth, double displayHeight);

    // What an opening needs; it may outlive the object that started it.
    struct Opening {
        QPointer<VelkCamera> engine;
        QPointer<VelkWindows> windows;
        QPointer<QQmlEngine> qml;
        // Told `pushWanted` when no window opens; may be gone by then.
        QPointer<VelkScreenRequests> requests;
    };
    static bool isComputer(const VelkCamera* engine, const QString& device);
    static void open(Opening opening, const QString& device, const QString& name, QSizeF display);

signals:
    void openRequested(const QString& device, const QString& name);
    void controlsAsked();
    // The page goes into the main window instead.
    void pushWanted(const QString& device, const QString& name);

private:
    Opening opening();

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
