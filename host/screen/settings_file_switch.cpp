#include "host/screen/settings_file_switch.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QThreadPool>

namespace parvolan::screen {

namespace {

// The settings file is a few kilobytes; anything far larger is not it.
constexpr qint64 kLargestFile = 4 * 1024 * 1024;

// The application keeps {"version": 1, "values": {"<key>": {"bool": true}, ...}}: a choice is
// on only where it says so in that shape.
bool readChoice(const QString& path, const QString& key) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kLargestFile)
        return false;
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    const QJsonValue value = root.value(QStringLiteral("values")).toObject().value(key).toObject().value(QStringLiteral("bool"));
    return value.isBool() && value.toBool();
}

} // namespace

QString SettingsFileSwitch::applicationSettingsPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/parvolan/settings.json");
}

SettingsFileSwitch::SettingsFileSwitch(QString path, QString key, QObject* parent)
    : QObject(parent), m_path(std::move(path)), m_key(std::move(key)), m_state(std::make_shared<State>()),
      m_watcher(this), m_retry(this) {
    // The file is replaced by a rename, which the folder's watch sees; the file's own watch
    // sees writes in place.
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] { watch(); reload(); });
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, [this] { watch(); reload(); });
    m_retry.setInterval(kFolderRetryMs);
    connect(&m_retry, &QTimer::timeout, this, [this] {
        watch();
        reload();
    });
    watch();
    reload();
}

SettingsFileSwitch::~SettingsFileSwitch() = default;

void SettingsFileSwitch::watch() {
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!m_watcher.directories().contains(folder) && !m_watcher.addPath(folder)) {
        m_retry.start();
        return;
    }
    m_retry.stop();
    if (!m_watcher.files().contains(m_path))
        m_watcher.addPath(m_path);
}

void SettingsFileSwitch::reload() {
    // Only the newest read counts: an older one that ends later must not undo a newer choice.
    const quint64 generation = ++m_state->generation;
    QThreadPool::globalInstance()->start([state = m_state, path = m_path, key = m_key, generation] {
        const bool on = readChoice(path, key);
        const std::lock_guard<std::mutex> held(state->storing);
        if (state->generation.load() == generation)
            state->on.store(on);
    });
}

} // namespace parvolan::screen
