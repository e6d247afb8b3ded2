#pragma once

#include "app/core/async/task.h"
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

namespace parvolan {

// The standing uses of each remembered device, granted once so the owner is not asked every
// time: "sound" (microphone, sound and speaker), "camera" (camera and screen) and "files"
// (files it sends are taken without asking).
//
// Sound and camera permissions belong to their sharing services, which keep them in their own
// settings lists; while a service is not running those lists are edited here directly. The
// files permission is kept here. All operations are static; the one object only carries the
// change counter's signal.
class DeviceUses : public QObject {
    Q_OBJECT
    Q_PROPERTY(int changed READ changed NOTIFY changedChanged)
public:
    static inline const QString kSound = QStringLiteral("sound");
    static inline const QString kCamera = QStringLiteral("camera");
    static inline const QString kFiles = QStringLiteral("files");

    static inline const QString kFilesKey = QStringLiteral("parvolan.peer.files.always");
    static inline const QString kAudioKey = QStringLiteral("parvolan.audio.always");
    static inline const QString kCameraKey = QStringLiteral("parvolan.camera.always");

    // The sound-sharing service's side of standing uses; it installs itself while it runs.
    class SoundService {
    public:
        virtual ~SoundService() = default;
        // The kinds ("mic", "sound", "speaker") always allowed for the device.
        virtual QSet<QString> alwaysFor(const QString& deviceId) const = 0;
        // Makes exactly these kinds always allowed for the device, and saves.
        virtual Task<void> allowAlwaysFor(QString deviceId, QSet<QString> kinds) = 0;
    };

    // The camera service's side of standing uses; it installs itself while it runs.
    class CameraService {
    public:
        virtual ~CameraService() = default;
        virtual bool alwaysFor(const QString& deviceId) const = 0;
        virtual Task<void> setAlwaysFor(QString deviceId, bool on) = 0;
    };

    // The object whose `changedChanged` tells that some device's uses were granted.
    static DeviceUses& notifier();

    // Reads the devices whose files are taken without asking, once. Never fails.
    static Task<void> load();

    // Makes the device's standing uses exactly `uses`. An empty id does nothing. A failure of
    // the sound or camera service is passed on and stops the grant there; settings that
    // cannot be written are ignored.
    static Task<void> grant(QString deviceId, QSet<QString> uses);

    static bool takesFiles(const std::optional<QString>& deviceId);

    // The uses the device has now. Sound and camera are known only from their running services.
    static QSet<QString> of(const QString& deviceId);

    // The sentence shown for these uses and file access (true edit, false read, none absent),
    // e.g. "Edit files, sound and mic and send files".
    static QString summary(const QSet<QString>& uses, std::optional<bool> fileAccess);

    // Grows by one after every grant, so views can rebuild.
    static int changed();

    // The services install themselves when they start and pass null when they stop.
    static void setSoundService(SoundService* service);
    static void setCameraService(CameraService* service);

    // Forgets the loaded state, the counter and the services.
    static void resetForTesting();

signals:
    void changedChanged(int changed);

private:
    DeviceUses() = default;
};

} // namespace parvolan
