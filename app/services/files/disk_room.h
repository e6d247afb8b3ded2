#pragma once

#include "app/core/async/task.h"
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <stdexcept>

namespace parvolan {

// The free-space refusal every path that receives files into this computer checks before it
// accepts an offer or an upload.
class DiskRoom {
public:
    // Yields the host's storage information map ("freeBytes", "deviceName"), or null.
    using StorageReader = std::function<Task<std::optional<QVariantMap>>()>;

    static constexpr qint64 kReserveBytes = 209'715'200; // 200 MiB kept free for the system

    // Null when `bytesNeeded` fit into the free space less the reserve, else the sentence to
    // show. Never throws: free space that cannot be learned never blocks a transfer.
    static Task<std::optional<QString>> problem(QString destination, qint64 bytesNeeded,
                                                       StorageReader readStorage);

    // "freeBytes" of a storage map as a whole number of bytes: a missing or null value is 0,
    // a fraction is cut off, a count too large for 64 bits is the largest one; nullopt when it
    // is not a number.
    static std::optional<qint64> freeBytesIn(const QVariantMap& storage);
    // A byte count of a storage map as a whole number, by the same rules; nullopt when it is
    // not a number (missing included).
    static std::optional<qint64> bytesOf(const QVariant& value);

    // False for removable and network mounts, whose free space the host's storage
    // information does not describe.
    static bool onOwnStorage(const QString& path);
};

// A body of unknown length that would not fit beside the disk's reserve; what() is the
// sentence to show.
class NoDiskRoom : public std::runtime_error {
public:
    explicit NoDiskRoom(const QString& sentence)
        : std::runtime_error(sentence.toStdString()) {}
};

// Free space checked as a body arrives, so that it stops before the disk fills: each time the
// body reaches another stretch, what is still to come must fit beside the reserve (the next
// stretch when the length is not known). A body of known length was checked whole before its
// first byte, so its first stretch is not asked again; the disk may fill later by other writers.
class DiskRoomAsItComes {
public:
    // Free space is asked again each time this much more has arrived.
    static constexpr qint64 kStretch = 4 * 1024 * 1024;

    DiskRoomAsItComes(QString destination, DiskRoom::StorageReader readStorage,
                      std::optional<qint64> total = std::nullopt);

    // Called with the body's size so far, before its newest bytes are written; throws
    // NoDiskRoom when the stretch they begin does not fit.
    Task<void> arrived(qint64 received);

private:
    QString m_destination;
    DiskRoom::StorageReader m_readStorage;
    std::optional<qint64> m_total;
    qint64 m_checkedUpTo = 0;
};

} // namespace parvolan
