/*
 * Keeps what each remembered device may do without being asked again, spread over three stored
 * lists. A grant loads the files list, then replaces the device's sound, camera and files entries
 * in that order, going through a running service or, when its pointer is null, editing that
 * service's stored list. of() takes the same fork, so it reads from where a grant wrote. All of it
 * works on one shared state that a suspended grant keeps alive after the object is gone.
 */
#include "app/services/connect/device_uses.h"
#include "app/core/async/task.h"

#include "app/core/store/settings_store.h"
#include "app/core/log/logging_service.h"

#include <QStringList>

#include <algorithm>
#include <memory>

namespace parvolan {

namespace {

const QString kDeviceUsesTag = QStringLiteral("DeviceUses");
const QStringList kSoundKinds{QStringLiteral("mic"), QStringLiteral("sound"), QStringLiteral("speaker")};

bool anyStartsWith(const QStringList& entries, const QString& prefix) {
    return std::any_of(entries.cbegin(), entries.cend(), [&prefix](const QString& entry) { return entry.startsWith(prefix); });
}

void addOnce(QStringList& list, const QString& entry) {
    if (!list.contains(entry))
        list.append(entry);
}

// The key's list as a set: the first appearance of an entry keeps its place.
QStringList storedSet(const SettingsStore& store, const QString& key) {
    QStringList entries;
    for (const QString& entry : store.getStringList(key).value_or(QStringList{}))
        addOnce(entries, entry);
    return entries;
}

// Stores a list of entries without ever failing the caller: standing uses still hold for this
// run when the disk does not take them.
Task<void> storeList(SettingsStore& store, QString key, QStringList list) {
    // The store can report trouble by returning false or by throwing; both end in a warning, and
    // the caller goes on.
    try {
        if (!co_await store.setStringList(key, list))
            LoggingService::warning(QStringLiteral("Standing uses could not be saved under %1").arg(key),
                                    kDeviceUsesTag);
    } catch (const std::exception& e) {
        LoggingService::warning(QStringLiteral("Standing uses could not be saved under %1").arg(key),
                                kDeviceUsesTag, e);
    }
}

} // namespace

struct DeviceUses::State {
    explicit State(SettingsStore& store)
        : store(store) {}

    // The composition root makes the store before the uses and drops it after them.
    SettingsStore& store;
    // In the order devices were added, which is the order the list is saved in.
    QStringList alwaysFiles;
    // Sent with the change signal and never lowered.
    int changed = 0;
    bool loaded = false;
    // Borrowed, and null while the service is not running. The service has to reset it before it
    // goes, since grants and of() call straight through it.
    SoundService* sound = nullptr;
    CameraService* camera = nullptr;
    // Told of every grant while it lives; null once dropped.
    DeviceUses* owner = nullptr;
};

DeviceUses::DeviceUses(SettingsStore& store, QObject* parent)
    : QObject(parent)
    , m_state(std::make_shared<State>(store)) {
    m_state->owner = this;
}

DeviceUses::~DeviceUses() {
    // A grant still running then finishes its saving but emits nothing on the destroyed object.
    m_state->owner = nullptr;
}

Task<void> DeviceUses::load() {
    return loadInto(m_state);
}

Task<void> DeviceUses::loadInto(std::shared_ptr<State> state) {
    if (state->loaded)
        co_return;
    // Set before reading, so the stored list is read once per state; each grant calls this again
    // and returns at once.
    state->loaded = true;
    for (const QString& id : state->store.getStringList(kFilesKey).value_or(QStringList{}))
        addOnce(state->alwaysFiles, id);
}

Task<void> DeviceUses::grant(QString deviceId, QSet<QString> wanted) {
    return grantIn(m_state, std::move(deviceId), std::move(wanted));
}

Task<void> DeviceUses::grantIn(std::shared_ptr<State> state, QString deviceId, QSet<QString> wanted) {
    if (deviceId.isEmpty())
        co_return;
    // The files list must be in memory before the last step saves it, or the stored list would be
    // replaced by one holding little more than this device.
    co_await loadInto(state);

    // One use stands for three kinds. Without it the set is empty, which takes all three away.
    const QStringList kinds = wanted.contains(kSound) ? kSoundKinds : QStringList{};
    if (state->sound) {
        co_await state->sound->allowAlwaysFor(deviceId, QSet<QString>(kinds.cbegin(), kinds.cend()));
    } else {
        // Entries read "id|kind". The separator belongs to the prefix so that device "ab" does not
        // match "abc|mic".
        const QString prefix = deviceId + QLatin1Char('|');
        QStringList entries = storedSet(state->store, kAudioKey);
        // Old entries go first, so kinds no longer wanted vanish and the device's new ones move to
        // the end.
        entries.removeIf([&](const QString& entry) { return entry.startsWith(prefix); });
        for (const QString& kind : kinds)
            addOnce(entries, prefix + kind);
        co_await storeList(state->store, kAudioKey, entries);
    }

    const bool camera = wanted.contains(kCamera);
    if (state->camera) {
        co_await state->camera->setAlwaysFor(deviceId, camera);
    } else {
        QStringList entries = storedSet(state->store, kCameraKey);
        entries.removeAll(deviceId);
        if (camera)
            entries.append(deviceId);
        co_await storeList(state->store, kCameraKey, entries);
    }

    // Taken before the edit, so the list is written only when this device's permission really
    // flips.
    const bool had = state->alwaysFiles.contains(deviceId);
    const bool files = wanted.contains(kFiles);
    if (files)
        addOnce(state->alwaysFiles, deviceId);
    else
        state->alwaysFiles.removeAll(deviceId);
    if (had != files)
        co_await storeList(state->store, kFilesKey, state->alwaysFiles);

    // Counts every grant that gets this far, even one that changed nothing; a service that throws
    // above skips it.
    ++state->changed;
    if (state->owner)
        emit state->owner->changedChanged(state->changed);
}

// Answers from memory alone, so it is false for every device until load() or a grant has read the
// list.
bool DeviceUses::takesFiles(const std::optional<QString>& deviceId) const {
    return deviceId && m_state->alwaysFiles.contains(*deviceId);
}

QSet<QString> DeviceUses::of(const QString& deviceId) const {
    const State& uses = *m_state;
    QSet<QString> result;
    // A service that is not running left its permissions in the lists a grant edits then, and
    // reads them from there when it starts: those lists are what the device has meanwhile.
    const QString prefix = deviceId + QLatin1Char('|');
    // One allowed kind is enough to count as sound.
    const bool sound = uses.sound ? !uses.sound->alwaysFor(deviceId).isEmpty()
                                  : anyStartsWith(storedSet(uses.store, kAudioKey), prefix);
    if (sound)
        result.insert(kSound);
    if (uses.camera ? uses.camera->alwaysFor(deviceId) : storedSet(uses.store, kCameraKey).contains(deviceId))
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
    // The last phrase is joined with "and", the others with commas: "see files", "sound and mic",
    // "camera" become "See files, sound and mic and camera".
    QString sentence = phrases.takeLast();
    if (!phrases.isEmpty())
        sentence = phrases.join(QStringLiteral(", ")) + QStringLiteral(" and ") + sentence;
    // At least one phrase was present, so the first character exists.
    sentence[0] = sentence[0].toUpper();
    return sentence;
}

int DeviceUses::changed() const {
    return m_state->changed;
}

void DeviceUses::setSoundService(SoundService* service) {
    m_state->sound = service;
}

void DeviceUses::setCameraService(CameraService* service) {
    m_state->camera = service;
}

} // namespace parvolan
