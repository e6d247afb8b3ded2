#pragma once

#include "app/core/async/task.h"
#include "app/services/content_search/ask_index_state.h"
#include "app/services/content_search/content_reading.h"
#include "app/services/content_search/content_results.h"
#include "app/services/content_search/device_load.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

namespace parvolan {

class AskIndexer;
class SettingsStore;

// The one entry to the content index for the rest of the program. It runs the index worker
// and a searcher, each on a thread of its own with its own connection to the index, so neither
// a walk nor a search ever runs on the window's thread.
class AskService : public QObject {
    Q_OBJECT
    Q_PROPERTY(qint64 files READ files NOTIFY stateChanged)
    Q_PROPERTY(qint64 read READ readCount NOTIFY stateChanged)
    Q_PROPERTY(bool walking READ walking NOTIFY stateChanged)
    Q_PROPERTY(QString pause READ pause NOTIFY stateChanged)
    Q_PROPERTY(bool held READ held NOTIFY heldChanged)
public:
    struct Parts {
        // The content reader the worker reads files with; none: files are found by name only
        // until one is given.
        std::function<std::unique_ptr<ContentReading>()> reader;
        std::function<std::unique_ptr<DeviceLoadSource>()> load;
        SettingsStore* settings = nullptr;
        IndexerTimings timings;
        std::chrono::milliseconds nudgeDelay{8000};
    };

    explicit AskService(Parts parts, QObject* parent = nullptr);
    ~AskService() override;

    static QString defaultDatabase();

    // Starts the worker and the searcher once; a later call after a failure redoes only what
    // failed, so a second worker never writes the same index.
    void start(QStringList roots = {}, QString database = {});
    bool started() const;

    // Empty results at once for a blank query or before the searcher is ready; a failing query
    // answers empty results, never an error.
    Task<ContentResults> search(QString query, int limit = 20, QStringList within = {});
    // A walk 8 seconds after the last nudge: a burst of changes costs one walk.
    void nudge();
    void forget(const QString& path);
    Task<void> setHeld(bool held);
    // Whether the worker also hears the speech of audio files and videos; off at start.
    void setHearing(bool on);
    bool hearing() const { return m_hearing; }
    // What the local file service calls after each of its changes.
    void fileChanged(const std::optional<QString>& gone);

    AskIndexState state() const { return m_state; }
    qint64 files() const { return m_state.files; }
    qint64 readCount() const { return m_state.read; }
    bool walking() const { return m_state.walking; }
    QString pause() const { return m_state.pause; }
    bool held() const { return m_held; }

signals:
    void stateChanged();
    void heldChanged();

private:
    struct Searcher;

    Parts m_parts;
    std::unique_ptr<AskIndexer> m_indexer;
    std::shared_ptr<Searcher> m_searcher;
    QTimer m_nudge;
    AskIndexState m_state;
    bool m_held = false;
    bool m_hearing = false;
};

} // namespace parvolan
