#pragma once

#include "app/services/content_search/ask_index_state.h"
#include "app/services/content_search/content_index.h"
#include "app/services/content_search/content_reading.h"
#include "app/services/content_search/device_load.h"
#include "app/services/content_search/folder_watcher.h"

#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace parvolan {

// The index worker's own side: it lives on its own thread with its own connection to the
// index. It walks the roots and notes every file, watches the folders under them and applies
// their changes after a quiet moment, and in the time left reads files whose content is not
// yet read at the version their kind wants. The main side only sets the flags below and wakes it.
class IndexWork : public QObject {
    Q_OBJECT
public:
    IndexWork(QString database, QStringList roots, std::unique_ptr<ContentReading> reader,
              std::unique_ptr<DeviceLoadSource> load, IndexerTimings timings);
    ~IndexWork() override;

    // Set from any thread, read between the worker's steps and between files.
    std::atomic<bool> stopped{false};
    std::atomic<bool> walkAsked{true};
    std::atomic<bool> held{false};
    // Whether the speech of audio files and videos is heard as well.
    std::atomic<bool> hearing{false};
    void askForget(const QString& path);

public slots:
    // Opens the index and runs the first pass; on the worker's thread.
    void begin();
    // Ends a rest at once and handles what was asked meanwhile.
    void wake();

signals:
    void stateChanged(const parvolan::AskIndexState& state);
    void ended();

private:
    enum class Next { again, idle, rest };
    struct Outcome {
        Next next = Next::again;
        std::chrono::milliseconds restFor{0};
        bool clearPauseAfter = false;
    };

    void step();
    void finish();
    void rest(std::chrono::milliseconds duration, std::function<void()> onTimeout);
    // `often`: a progress report in the middle of work, sent at most every 200 milliseconds
    // (counting the files is a scan of the table); others always go.
    void report(bool often = false);
    void applyForgets();

    void walk();
    enum class TreeWalk { complete, partial, ended };
    using FileVisit = std::function<bool(const QString& path, qint64 size, const QDateTime& mtime)>;
    // Every file under `top` (in `root`) the index keeps, deepest folders as they come; `visit`
    // answers false to end the walk there. Partial when a folder could not be listed.
    TreeWalk visitFiles(const QString& top, const QString& root, const FileVisit& visit);
    bool walkRoot(const QString& root, qint64 stamp, qint64& count, bool& keepOn);
    bool noteTree(const QString& top, const QString& root, qint64 stamp, int budget, bool& gaveUp);
    bool isProject(const QString& folder, const QString& root, const QStringList* names);
    bool entered(const QString& parent, const QString& name) const;
    std::optional<QString> rootOf(const QString& path) const;
    bool wanted(const QString& path);

    void watch();
    void heard(const QString& path, bool folder, bool appeared);
    void applyEvents();

    Outcome readSome();
    bool keepGoing();
    void compactIfDue();

    QString m_database;
    QStringList m_roots;
    std::unique_ptr<ContentReading> m_reader;
    std::unique_ptr<DeviceLoadSource> m_load;
    IndexerTimings m_timings;
    std::unique_ptr<ContentIndex> m_index;

    bool m_walking = false;
    bool m_inStep = false;
    QString m_pause;
    qint64 m_stamp = 0;
    QHash<QString, bool> m_projectCache;
    QStringList m_pendingOrder;
    QHash<QString, bool> m_pendingEvents;
    QTimer* m_eventTimer = nullptr;
    QTimer* m_restTimer = nullptr;
    std::function<void()> m_onRestTimeout;
    bool m_clearPauseAfterRest = false;
    std::unique_ptr<FolderWatcher> m_watcher;
    qint64 m_lastBloatTest = -1;
    qint64 m_lastReport = -1;
    QMutex m_forgetLock;
    QStringList m_forgets;
};

} // namespace parvolan
