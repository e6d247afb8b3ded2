#pragma once

#include "app/services/device_links/device_links.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace parvolan {

// The viewer of files other devices send to be shown here, for the interface: once the owner
// said yes and the file arrived, the screen (VelkReceivedPreviewLayer.qml) opens it in the file
// viewer; it reports when the viewer is up and when it was closed, and the sending side learns
// both. One file is shown at a time: a newer one replaces the one on screen.
class VelkReceivedPreviews : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The received file on screen; empty when none.
    Q_PROPERTY(QString path READ path NOTIFY changed)

public:
    // For QML: the run's device links.
    explicit VelkReceivedPreviews(QObject* parent = nullptr);
    explicit VelkReceivedPreviews(DeviceLinks* links, QObject* parent = nullptr);
    ~VelkReceivedPreviews() override;

    QString path() const { return m_shown ? m_shown->file : QString(); }

    // The viewer shows the file now.
    Q_INVOKABLE void opened();
    // The viewer was closed (or could not show the file): the received copy may go.
    Q_INVOKABLE void closed();

signals:
    void changed();

private:
    struct Shown {
        QString file;
        PreviewLaunch launch;
    };
    PreviewLaunch show(QString file);
    // The file on screen goes: its viewer is over, and it never came up if it had not yet.
    void end();

    QPointer<DeviceLinks> m_links;
    std::optional<Shown> m_shown;
};

} // namespace parvolan
