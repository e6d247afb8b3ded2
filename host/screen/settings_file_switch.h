#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <memory>
#include <mutex>

namespace parvolan::screen {

// One on-or-off choice of the owner's, followed in the settings file the application keeps them
// in (one JSON object, replaced whole on each change). The file is read off the interface thread
// whenever it changes, so asking is a memory read: remote input asks at every event. Off while
// the file, the key or a Bool under it is missing.
class SettingsFileSwitch : public QObject {
public:
    // Where the application keeps its settings, and its key for "Allow remote control".
    static QString applicationSettingsPath();
    static inline const QString kRemoteControlKey = QStringLiteral("parvolan.screen.control");
    // A folder that does not exist yet is looked for again this often.
    static constexpr int kFolderRetryMs = 2000;

    SettingsFileSwitch(QString path, QString key, QObject* parent = nullptr);
    ~SettingsFileSwitch() override;

    bool on() const { return m_state->on.load(); }

private:
    struct State {
        std::atomic<bool> on = false;
        std::atomic<quint64> generation = 0;
        // Held while a read compares its generation and stores its answer.
        std::mutex storing;
    };
    void watch();
    void reload();

    QString m_path;
    QString m_key;
    std::shared_ptr<State> m_state;
    QFileSystemWatcher m_watcher;
    QTimer m_retry;
};

} // namespace parvolan::screen
