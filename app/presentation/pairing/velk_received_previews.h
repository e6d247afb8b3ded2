#pragma once

#include "app/services/device_links/device_links.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace parvolan {

// The viewer of files other devices send to be shown here, for the interface: once the owner
// said yes and the file arrived, the screen (VelkReceivedPreviewLayer.qml) opens it in the file
// viewer; it reports when the file is up (for a song or video handed over with its playback:
// when it plays from the handed place) and when it was closed, and the sending side learns
// both. One file is shown at a time: a newer one replaces the one on screen.
class VelkReceivedPreviews : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The received file on screen; empty when none.
    Q_PROPERTY(QString path READ path NOTIFY changed)
    // Where and how the sender's playback carries on here: { positionMs, speed, autoplay }.
    Q_PROPERTY(QVariantMap playback READ playback NOTIFY changed)

public:
    // For QML: the run's device links.
    explicit VelkReceivedPreviews(QObject* parent = nullptr);
    explicit VelkReceivedPreviews(DeviceLinks* links, QObject* parent = nullptr);
    ~VelkReceivedPreviews() override;

    QString path() const { return m_shown ? m_shown->file : QString(); }
    QVariantMap playback() const { return m_shown ? m_shown->playback : QVariantMap(); }

    // The viewer shows the file now, and plays it when it plays.
    Q_INVOKABLE void opened();
    // The viewer could not start the file's playback: the sender hears `error`.
    Q_INVOKABLE void failed(const QString& error);
    // The viewer was closed (or could not show the file): the received copy may go.
    Q_INVOKABLE void closed();

signals:
    void changed();

private:
    struct Shown {
        QString file;
        QVariantMap playback;
        PreviewLaunch launch;
    };
    PreviewLaunch show(QString file, const QJsonObject& playback);
    // The file on screen goes: its viewer is over, and it never came up if it had not yet.
    void end();

    QPointer<DeviceLinks> m_links;
    std::optional<Shown> m_shown;
};

} // namespace parvolan
