#pragma once

#include "app/core/async/task.h"
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

namespace parvolan {

class SettingsStore;

// The standing uses of each remembered device, granted once so the owner is not asked every
// time: "sound" (microphone, sound and speaker), "camera" (camera and screen) and "files"
// (files it sends are taken without asking).
//
// Sound and camera permissions belong to their sharing services, which keep them in their own
// settings lists; while a service is not running those lists are edited here directly. The
// files permission is kept here. A grant holds the state, not the object, so the object may go
// while a grant runs.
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

    // The uses kept in `store`.
    explicit DeviceUses(SettingsStore& store, QObject* parent = nullptr);
    ~DeviceUses() override;

    // Reads the devices whose files are taken without asking, once. Never fails.
    Task<void> load();

    // Makes the device's standing uses exactly `uses`. An empty id does nothing. A failure of
    // the sound or camera service is passed on and stops the grant there; settings that
    // cannot be written are ignored.
    Task<void> grant(QString deviceId, QSet<QString> uses);

    bool takesFiles(const std::optional<QString>& deviceId) const;

    // The uses the device has now: sound and camera from their running services, else from the
    // lists a grant keeps for them meanwhile.
    QSet<QString> of(const QString& deviceId) const;

    // The sentence shown for these uses and file access (true edit, false read, none absent),
    // e.g. "Edit files, sound and mic and send files".
    static QString summary(const QSet<QString>& uses, std::optional<bool> fileAccess);

    // Grows by one after every grant, so views can rebuild.
    int changed() const;

    // The services install themselves when they start and pass null when they stop.
    void setSoundService(SoundService* service);
    void setCameraService(CameraService* service);

signals:
    void changedChanged(int changed);

private:
    struct State;
    static Task<void> loadInto(std::shared_ptr<State> state);
    static Task<void> grantIn(std::shared_ptr<State> state, QString deviceId, QSet<QString> wanted);

    std::shared_ptr<State> m_state;
};

} // namespace parvolan
