#include "app/services/files/disk_room.h"
#include "app/core/async/task.h"

#include "app/services/files/local_files_service.h"

#include <cmath>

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

// "freeBytes" as a whole number; a missing or null value counts as 0 and anything that is not
// a number makes the map unreadable.
std::optional<qint64> readFreeBytes(const QVariantMap& storage) {
    const QVariant value = storage.value(QStringLiteral("freeBytes"));
    if (!value.isValid() || value.isNull())
        return 0;
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return value.toLongLong();
    case QMetaType::Double: {
        const double bytes = value.toDouble();
        if (!std::isfinite(bytes))
            return std::nullopt;
        return qint64(std::trunc(bytes));
    }
    default:
        return std::nullopt;
    }
}

} // namespace

Task<std::optional<QString>> DiskRoom::problem(QString destination, qint64 bytesNeeded,
                                                      StorageReader readStorage) {
    if (bytesNeeded <= 0 || !readStorage || !onOwnStorage(destination))
        co_return std::nullopt;
    std::optional<QVariantMap> storage;
    try {
        storage = co_await readStorage();
    } catch (...) {
        co_return std::nullopt;
    }
    if (!storage)
        co_return std::nullopt;
    const std::optional<qint64> freeBytes = readFreeBytes(*storage);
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

} // namespace parvolan
