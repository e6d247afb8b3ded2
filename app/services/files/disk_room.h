#pragma once

#include "app/core/async/task.h"
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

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

    // False for removable and network mounts, whose free space the host's storage
    // information does not describe.
    static bool onOwnStorage(const QString& path);
};

} // namespace parvolan
