#include "app/services/connect/device_uses.h"
#include "app/core/async/task.h"

#include "app/core/store/settings_store.h"
#include "app/core/log/logging_service.h"

#include <QStringList>

#include <functional>

namespace parvolan {

namespace {

const QString kTag = QStringLiteral("DeviceUses");
const QStringList kSoundKinds{QStringLiteral("mic"), QStringLiteral("sound"), QStringLiteral("speaker")};

struct UsesState {
    // In the order devices were added, which is the order the list is saved in.
    QStringList alwaysFiles;
    int changed = 0;
    bool loaded = false;
    DeviceUses::SoundService* sound = nullptr;
    DeviceUses::CameraService* camera = nullptr;
};

UsesState& state() {
    static UsesState uses;
    return uses;
}

void addOnce(QStringList& list, const QString& entry) {
    if (!list.contains(entry))
        list.append(entry);
}

// Stores a list of entries without ever failing the caller: standing uses still hold for this
// run when the disk does not take them.
Task<void> storeList(QString key, QStringList list) {
    try {
        if (!co_await SettingsStore::instance().setStringList(key, list))
            LoggingService::warning(QStringLiteral("Standing uses could not be saved under %1").arg(key), kTag);
    } catch (const std::exception& e) {
        LoggingService::warning(QStringLiteral("Standing uses could not be saved under %1").arg(key), kTag, e);
    }
}

// Reads the key's list as a set (first appearance keeps its place), applies `edit` and stores it.
Task<void> editList(QString key, std::function<void(QStringList&)> edit) {
    QStringList entries;
    for (const QString& entry : SettingsStore::instance().getStringList(key).value_or(QStringList{}))
        addOnce(entries, entry);
    edit(entries);
    co_await storeList(key, entries);
}

} // namespace

DeviceUses& DeviceUses::notifier() {
    static DeviceUses* object = new DeviceUses();
    return *object;
}

Task<void> DeviceUses::load() {
    UsesState& uses = state();
    if (uses.loaded)
        co_return;
    uses.loaded = true;
    for (const QString& id : SettingsStore::instance().getStringList(kFilesKey).value_or(QStringList{}))
        addOnce(uses.alwaysFiles, id);
}

Task<void> DeviceUses::grant(QString deviceId, QSet<QString> wanted) {
    if (deviceId.isEmpty())
        co_return;
    co_await load();
    UsesState& uses = state();

    const QStringList kinds = wanted.contains(kSound) ? kSoundKinds : QStringList{};
    if (uses.sound) {
        co_await uses.sound->allowAlwaysFor(deviceId, QSet<QString>(kinds.cbegin(), kinds.cend()));
    } else {
        const QString prefix = deviceId + QLatin1Char('|');
        co_await editList(kAudioKey, [&](QStringList& entries) {
            entries.removeIf([&](const QString& entry) { return entry.startsWith(prefix); });
            for (const QString& kind : kinds)
                addOnce(entries, prefix + kind);
        });
    }

    const bool camera = wanted.contains(kCamera);
    if (uses.camera) {
        co_await uses.camera->setAlwaysFor(deviceId, camera);
    } else {
        co_await editList(kCameraKey, [&](QStringList& entries) {
            entries.removeAll(deviceId);
            if (camera)
                entries.append(deviceId);
        });
    }

    const bool had = uses.alwaysFiles.contains(deviceId);
    const bool files = wanted.contains(kFiles);
    if (files)
        addOnce(uses.alwaysFiles, deviceId);
    else
        uses.alwaysFiles.removeAll(deviceId);
    if (had != files)
        co_await storeList(kFilesKey, uses.alwaysFiles);

    ++uses.changed;
    emit notifier().changedChanged(uses.changed);
}

bool DeviceUses::takesFiles(const std::optional<QString>& deviceId) {
    return deviceId && state().alwaysFiles.contains(*deviceId);
}

QSet<QString> DeviceUses::of(const QString& deviceId) {
    const UsesState& uses = state();
    QSet<QString> result;
    if (uses.sound && !uses.sound->alwaysFor(deviceId).isEmpty())
        result.insert(kSound);
    if (uses.camera && uses.camera->alwaysFor(deviceId))
        result.insert(kCamera);
    if (uses.alwaysFiles.contains(deviceId))
        result.insert(kFiles);
    return result;
}

QString DeviceUses::summary(const QSet<QString>& uses, std::optional<bool> fileAccess) {
    QStringList phrases;
    if (fileAccess)
        phrases.append(*fileAccess ? QStringLiteral("edit files") : QStringLiteral("see files"));
    if (uses.contains(kSound))
        phrases.append(QStringLiteral("sound and mic"));
    if (uses.contains(kCamera))
        phrases.append(QStringLiteral("camera"));
    if (uses.contains(kFiles))
        phrases.append(QStringLiteral("send files"));
    if (phrases.isEmpty())
        return QStringLiteral("Nothing yet");
    QString sentence = phrases.takeLast();
    if (!phrases.isEmpty())
        sentence = phrases.join(QStringLiteral(", ")) + QStringLiteral(" and ") + sentence;
    sentence[0] = sentence[0].toUpper();
    return sentence;
}

int DeviceUses::changed() {
    return state().changed;
}

void DeviceUses::setSoundService(SoundService* service) {
    state().sound = service;
}

void DeviceUses::setCameraService(CameraService* service) {
    state().camera = service;
}

void DeviceUses::resetForTesting() {
    state() = UsesState{};
}

} // namespace parvolan
