#pragma once

#include "app/core/async/task.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>

namespace parvolan {

// The lines other devices' engines ask this one to keep, for reading after a failure: one file,
// "<HH:MM:SS.mmm> <line>" a line, emptied once it grows past `kCap` so it never fills the disk.
// The text comes from another device: every control character is replaced, so one line stays
// one line and nothing a device sends can forge another entry.
class SoundTraceLog {
public:
    static inline const QString kFileName = QStringLiteral("sound_trace.log");
    static constexpr qint64 kCap = 4'194'304;

    // `now` gives the local time of each line; empty: the wall clock.
    explicit SoundTraceLog(QString path, std::function<QDateTime()> now = {});

    // Appends "<name>: <text>" in its turn; the file is touched off the event loop.
    void write(const QString& name, const QString& text);
    // Finishes when every line written so far is in the file.
    Task<void> flushed();

    // `text` with every control, line and paragraph separator character made a space.
    static QString plain(QString text);

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace parvolan
