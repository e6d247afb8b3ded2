#pragma once

#include "app/core/async/task.h"
#include "app/services/files/disk_room.h"
#include "toolkit/completer.h"

#include <QHash>
#include <QJsonObject>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QTimer;

namespace parvolan {

namespace http {
class Request;
} // namespace http

// What one receive part writes: the grant and position of an inbox file, its final path (an
// empty reservation until the file is complete) and "<final path>.part", where bytes land.
struct InboxHold {
    QString grant;
    int index = -1;
    QString file;
    QString partFile;
    // Set when the part is noted on disk for a resume after a restart: the sending device's id
    // and its part id, which name the note.
    QString device;
    QString partId;

    bool recorded() const { return !device.isEmpty(); }
};

// One file being received with resumption: how many of its bytes are safely on disk, the
// receive loop running for it and what to do with its partial data.
struct ReceivePart {
    ReceivePart();
    ~ReceivePart();

    qint64 offset = 0;             // only grows once a write has finished
    bool aborted = false;          // set by `abort`; the running loop ends as not complete
    toolkit::Completer<void> filled; // the current loop has finished
    toolkit::Completer<void> ended;  // the current request finished its bookkeeping
    std::function<Task<void>()> drop; // deletes the partial data; cleared once complete
    std::unique_ptr<QTimer> timer;   // keep timer (interrupted) or forget timer (finished)
    std::optional<toolkit::Completer<void>> letGoDone;
    InboxHold hold;
    std::optional<std::pair<int, QJsonObject>> result; // the answer of a completed part

    // Stops the running loop, if any.
    void abort() { aborted = true; }
    // Cancels the timer and runs the drop action once; later calls wait for the same run. The
    // part is held until the drop has run.
    static Task<void> letGo(std::shared_ptr<ReceivePart> part);
};

// How the receive loop behaves; tests shorten the limits.
struct ReceiveLimits {
    std::chrono::milliseconds keep{30'000};   // an interrupted part waits this long for its resume
    std::chrono::milliseconds gone{60'000};   // an ended part id is refused this long
    std::chrono::milliseconds stall{60'000};  // a body silent this long ends as not complete
    std::chrono::milliseconds tick{250};
    qsizetype writeAt = 1 << 20;              // bytes gathered before a write
};

// The receive parts of one peer server by part key ("<token>:<part id>"; a part kept from an
// earlier run waits under its device's key until that device's new session takes it), with
// the ids their senders ended.
class ReceiveParts {
public:
    using Pointer = std::shared_ptr<ReceivePart>;

    explicit ReceiveParts(ReceiveLimits limits = {});
    ~ReceiveParts();

    const ReceiveLimits& limits() const { return m_limits; }
    Pointer find(const QString& key) const { return m_parts.value(key); }
    void add(const QString& key, Pointer part) { m_parts.insert(key, std::move(part)); }
    // Removes the part under `key` when it is `part`.
    void removeIf(const QString& key, const Pointer& part);
    bool gone(const QString& key) const { return m_gone.contains(key); }

    // Holds an interrupted part for a resume (for `after`, else the usual keep time), or lets
    // it go when its id was ended.
    void keep(const QString& key, Pointer part, std::optional<std::chrono::milliseconds> after = std::nullopt);
    // Keeps a completed part's answer for a retry.
    void finish(const QString& key, Pointer part, std::pair<int, QJsonObject> result);
    // Stops and forgets whatever runs under the key, dropping its partial data.
    Task<void> drop(QString key);
    // Marks the key ended.
    void end(const QString& key);
    // Drops every part: the server stops.
    Task<void> dropAll();

private:
    static Task<void> stopAndLetGo(Pointer part);

    ReceiveLimits m_limits;
    QHash<QString, Pointer> m_parts;
    QSet<QString> m_gone;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// Copies a request body into the open file `fd` at the part's offset, at most a few writes'
// worth of bytes in memory. `check` is given the length the file would reach with each chunk
// and throws to refuse it; `progress` is called at most once per 8 chunks or 64 KiB and once
// per tick. With `room`, free space is checked as the file grows (NoDiskRoom when the disk has
// no room for the next stretch). Answers true when the body ended and the part was not
// aborted; false when the body broke, stalled or the part was aborted; throws the check's, the
// room's or a write's failure. On an encrypted connection with a body of announced length the
// body goes into the file from the thread that decrypts it (http::landBodyThroughTls): the check
// and the room are then asked before each stretch the thread may read and after every write.
Task<bool> fillFromBody(http::Request& request, std::shared_ptr<ReceivePart> part, int fd,
                        std::function<void(qint64 total)> check, std::function<void()> progress,
                        ReceiveLimits limits, std::shared_ptr<DiskRoomAsItComes> room = nullptr);

} // namespace parvolan
