/*
 * Builds the captions and tooltips for files and folders from data that has already been read or
 * measured. For folders a failure is checked first, then missing metrics, which mean that
 * measuring still runs, and only then are the numbers used. That order matters, because the
 * metrics are an optional that must hold a value before it is read.
 */
#include "app/presentation/workspace/velk_entry_texts.h"

#include "app/presentation/theme/velk_date.h"
#include "app/services/files/local_files_service.h"

namespace parvolan::velk_entry_texts {

namespace {

const QString kDot = QStringLiteral(" \u00B7 ");

// Works from the right: 1234567 gets a comma at 4, then at 1. Three digits or fewer start the loop
// at 0 or below and stay as they are.
QString grouped(qint64 count) {
    QString digits = QString::number(count < 0 ? -count : count);
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, QLatin1Char(','));
    return count < 0 ? QLatin1Char('-') + digits : digits;
}

} // namespace

QString items(qint64 count) {
    // Only exactly 1 takes the singular, so an empty folder reads "0 items".
    return grouped(count) + (count == 1 ? QStringLiteral(" item") : QStringLiteral(" items"));
}

VelkCaption countFailure(bool timedOut) {
    return {QStringLiteral("Unavailable"),
            timedOut ? QStringLiteral("Folder details took too long. You can still open this folder.")
                     : QStringLiteral("Folder details could not be read. You can still open this folder.")};
}

VelkCaption folderCount(const VelkFolderCountState& state) {
    if (state.failed)
        return countFailure(state.timedOut);
    // An empty caption leaves the column blank until the count arrives, where folderMetadata shows
    // a waiting text instead.
    if (!state.metrics)
        return {};
    return {items(state.metrics->itemCount), {}};
}

VelkCaption fileMetadata(const LocalEntry& entry, int lines) {
    // The stored extension starts with its dot, which mid(1) drops: ".pdf" becomes "PDF". An empty
    // one, or a lone dot, falls back to "File".
    const QString extension = entry.extension.size() > 1 ? entry.extension.mid(1).toUpper() : QString();
    const QString shortType = extension.isEmpty() ? QStringLiteral("File") : extension;
    const QString longType = extension.isEmpty() ? QStringLiteral("File") : extension + QStringLiteral(" file");
    const QString size = LocalFilesService::formatSize(entry.size);
    const QString day = VelkDate::day(entry.modified);
    // Any `lines` other than 1 puts the day on a second line; the tooltip is the same either way.
    const QString text = lines == 1 ? shortType + kDot + size + kDot + day : shortType + kDot + size + u'\n' + day;
    return {text, longType + kDot + size + kDot + QStringLiteral("Modified ") + day + QStringLiteral(", ")
                      + VelkDate::clock(entry.modified)};
}

VelkCaption folderMetadata(const VelkFolderCountState& state) {
    if (state.failed)
        return {QStringLiteral("Details unavailable"),
                QStringLiteral("Folder details could not be read. Open the folder to check access.")};
    if (!state.metrics)
        return {QStringLiteral("Calculating\u2026"),
                QStringLiteral("Items directly inside this folder \u00B7 size includes files in subfolders")};
    const FolderMetrics& metrics = *state.metrics;
    // The "+" marks the size as a lower bound when part of the contents could not be read, and the
    // tooltip then says why.
    return {items(metrics.itemCount) + kDot + LocalFilesService::formatSize(metrics.totalBytes)
                + (metrics.partial ? QStringLiteral("+") : QString()),
            metrics.partial ? QStringLiteral("Some contents could not be read. Size includes accessible files only.")
                            : QStringLiteral("Items directly inside this folder \u00B7 size includes files in subfolders")};
}

QString tileLine(const LocalEntry& entry, const QDateTime& now) {
    return LocalFilesService::formatSize(entry.size) + QStringLiteral("  \u00B7  ")
           + LocalFilesService::formatWhen(entry.modified, now);
}

} // namespace parvolan::velk_entry_texts
