#pragma once

#include "app/services/content_search/ask_index_state.h"
#include "app/services/content_search/content_reading.h"
#include "app/services/content_search/device_load.h"

#include <QObject>
#include <QStringList>
#include <QThread>

#include <memory>

namespace parvolan {

class IndexWork;

// The main side of the index worker: starts its thread, passes on what is asked, and mirrors
// the worker's state for display. Nothing here touches the index.
class AskIndexer : public QObject {
    Q_OBJECT
public:
    // `reader` may be null: files are then noted and found by name, and wait to be read.
    AskIndexer(QString database, QStringList roots, std::unique_ptr<ContentReading> reader,
               std::unique_ptr<DeviceLoadSource> load, IndexerTimings timings = {}, QObject* parent = nullptr);
    ~AskIndexer() override;

    void start();
    void hold(bool held);
    // Turns hearing the speech of audio files and videos on or off.
    void hearing(bool on);
    // Asks for a walk.
    void nudge();
    // Removes a file, or a folder and all under it, at once.
    void forget(const QString& path);
    // Ends the worker and waits for its thread (the worker closes the index).
    void stop();

    AskIndexState state() const { return m_state; }

signals:
    void stateChanged();

private:
    void wake();

    QThread m_thread;
    IndexWork* m_work = nullptr;
    AskIndexState m_state;
    bool m_started = false;
};

} // namespace parvolan
