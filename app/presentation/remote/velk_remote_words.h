#pragma once

#include "app/services/remote_files/remote_peer_files.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace parvolan {

// The words of a device page's counts and of its storage card, from the device's answers.
struct VelkRemoteWords {
    // "<n> items" or "<n> item", the count written with group separators.
    static QString counted(qint64 n, const QString& word);
    // The storage card's words for a storage answer: "<free> free of <total>", "Size unknown"
    // for unusable figures, nothing before an answer came; the fraction used, or -1.
    static QString storageWords(const std::optional<QJsonObject>& storage);
    static double usedFraction(const std::optional<QJsonObject>& storage);
    // How many files the device's `index` holds and how many are photos, videos and songs;
    // "Counting files…" while the first index is read (`loading`), nothing before.
    static QString fileCount(const std::optional<QList<RemoteEntry>>& index, bool loading);
};

} // namespace parvolan
