#include "app/services/files/disk_room.h"
#include "app/core/async/task.h"

#include "app/services/files/local_files_service.h"

#include "app/core/log/logging_service.h"

#include <cmath>
#include <exception>
#include <limits>

namespace parvolan {

bool DiskRoom::onOwnStorage(const QString& path) {
    static const QStringList removableRoots = {QStringLiteral("/media/"), QStringLiteral("/run/media/"),
                                               QStringLiteral("/mnt/")};
    for (const QString& prefix : removableRoots) {
        if (path.startsWith(prefix))
            return false;
    }
    return true;
}

namespace {

const QString kDiskRoomTag = QStringLiteral("DiskRoom");

} // namespace

std::optional<qint64> DiskRoom::freeBytesIn(const QVariantMap& storage) {
    const QVariant value = storage.value(QStringLiteral("freeBytes"));
    if (!value.isValid() || value.isNull())
        return 0;
    return bytesOf(value);
}

std::optional<qint64> DiskRoom::bytesOf(const QVariant& value) {
    constexpr qint64 kLargest = std::numeric_limits<qint64>::max();
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
        return value.toLongLong();
    case QMetaType::ULongLong: {
        const qulonglong bytes = value.toULongLong();
        return bytes > qulonglong(kLargest) ? kLargest : qint64(bytes);
    }
    case QMetaType::Double: {
        const double bytes = value.toDouble();
        if (!std::isfinite(bytes))
            return std::nullopt;
        // A double of 2^63 or more has no 64-bit integer: converting it is undefined, and in
        // practice turns a vast disk into a negative one.
        constexpr double kBeyond = 9223372036854775808.0; // 2^63
        if (bytes >= kBeyond)
            return kLargest;
        if (bytes <= -kBeyond)
            return std::numeric_limits<qint64>::min();
        return qint64(std::trunc(bytes));
    }
    default:
        return std::nullopt;
    }
}

Task<std::optional<QString>> DiskRoom::problem(QString destination, qint64 bytesNeeded,
                                                      StorageReader readStorage) {
    if (bytesNeeded <= 0 || !readStorage || !onOwnStorage(destination))
        co_return std::nullopt;
    std::optional<QVariantMap> storage;
    try {
        storage = co_await readStorage();
    } catch (...) {
        // Free space that cannot be learned never blocks a transfer; the write fails later if
        // the disk fills.
        LoggingService::warning(QStringLiteral("Free space unknown; the transfer goes on"), kDiskRoomTag,
                                std::current_exception());
        co_return std::nullopt;
    }
    if (!storage)
        co_return std::nullopt;
    const std::optional<qint64> freeBytes = freeBytesIn(*storage);
    if (!freeBytes || *freeBytes <= 0)
        co_return std::nullopt;
    // Compared as a difference: a peer may announce any size, and a sum could overflow.
    if (bytesNeeded <= *freeBytes - kReserveBytes)
        co_return std::nullopt;
    QString device = QStringLiteral("this device");
    const QVariant name = storage->value(QStringLiteral("deviceName"));
    if (name.typeId() == QMetaType::QString && !name.toString().trimmed().isEmpty())
        device = name.toString().trimmed();
    const qint64 available = std::max<qint64>(0, *freeBytes - kReserveBytes);
    co_return QStringLiteral("Not enough space on %1: it needs %2, %3 is free")
        .arg(device, LocalFilesService::formatSize(bytesNeeded), LocalFilesService::formatSize(available));
}

DiskRoomAsItComes::DiskRoomAsItComes(QString destination, DiskRoom::StorageReader readStorage,
                                     std::optional<qint64> total)
    : m_destination(std::move(destination))
    , m_readStorage(std::move(readStorage))
    , m_total(total)
    , m_checkedUpTo(total ? kStretch : 0) {}

Task<void> DiskRoomAsItComes::arrived(qint64 received) {
    if (received <= m_checkedUpTo)
        co_return;
    // What is still to come counts from the start of the stretch just reached: its bytes may
    // still be in memory, not on the disk.
    const qint64 needed = m_total ? *m_total - received / kStretch * kStretch : kStretch;
    const std::optional<QString> problem = co_await DiskRoom::problem(m_destination, needed, m_readStorage);
    if (problem)
        throw NoDiskRoom(*problem);
    m_checkedUpTo = (received / kStretch + 1) * kStretch;
}

} // namespace parvolan
