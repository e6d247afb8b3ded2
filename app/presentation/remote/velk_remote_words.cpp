/*
 * Turns a device's storage answer and file index into short texts and a fraction for display. The
 * functions keep no state, and a missing answer gives an empty text or -1, except that a missing
 * index reads as counting while it loads.
 */
#include "app/presentation/remote/velk_remote_words.h"

#include "app/services/files/file_kinds.h"
#include "app/services/files/local_files_service.h"

#include <QLocale>

#include <algorithm>

namespace parvolan {

QString VelkRemoteWords::counted(qint64 n, const QString& word) {
    // 1 gives "1 file", 0 gives "0 files" and 1234 gives "1,234 files"; only words whose plural
    // just adds an "s" fit.
    return QStringLiteral("%1 %2%3").arg(QLocale(QLocale::English).toString(n), word, n == 1 ? QString() : QStringLiteral("s"));
}

QString VelkRemoteWords::storageWords(const std::optional<QJsonObject>& storage) {
    if (!storage)
        return {};
    // Missing or non-numeric fields become -1, which keeps them apart from a real 0: no free bytes
    // is a full disk and valid, a total of 0 is not.
    const double total = storage->value(QStringLiteral("totalBytes")).toDouble(-1);
    const double free = storage->value(QStringLiteral("freeBytes")).toDouble(-1);
    if (total <= 0 || free < 0)
        return QStringLiteral("Size unknown");
    return QStringLiteral("%1 free of %2").arg(LocalFilesService::formatSize(qint64(free)),
                                               LocalFilesService::formatSize(qint64(total)));
}

double VelkRemoteWords::usedFraction(const std::optional<QJsonObject>& storage) {
    if (!storage)
        return -1;
    const double total = storage->value(QStringLiteral("totalBytes")).toDouble(-1);
    const double free = storage->value(QStringLiteral("freeBytes")).toDouble(-1);
    double used = storage->value(QStringLiteral("usedBytes")).toDouble(-1);
    // The device's own used figure wins; without it, a total of 500 and 125 free give 375 used, so
    // 0.75.
    if (used < 0 && total > 0 && free >= 0)
        used = total - free;
    if (total <= 0 || used < 0)
        return -1;
    // Reported figures may disagree, such as more used than the total, so the result is held
    // within 0 to 1.
    return std::clamp(used / total, 0.0, 1.0);
}

QString VelkRemoteWords::fileCount(const std::optional<QList<RemoteEntry>>& index, bool loading) {
    if (!index)
        return loading ? QStringLiteral("Counting files…") : QString();
    qint64 media = 0;
    for (const RemoteEntry& entry : *index) {
        const FileKind kind = FileKinds::kind(entry.path);
        media += kind == FileKind::image || kind == FileKind::video || kind == FileKind::audio;
    }
    QString text = counted(index->size(), QStringLiteral("file"));
    if (media > 0)
        text += QStringLiteral("  ·  %1 photos, videos and songs").arg(media);
    return text;
}

} // namespace parvolan
