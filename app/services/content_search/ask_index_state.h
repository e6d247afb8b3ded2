#pragma once

#include <QMetaType>
#include <QString>
#include <QVariantMap>

#include <chrono>

namespace parvolan {

// What the index worker shows: how many files it knows, how many it has read, whether it walks
// and why reading waits (empty: it does not).
struct AskIndexState {
    qint64 files = 0;
    qint64 read = 0;
    bool walking = false;
    QString pause;

    QVariantMap toMap() const;
    static AskIndexState fromMap(const QVariantMap& map);

    bool operator==(const AskIndexState&) const = default;
};

// The worker's waits; tests shorten them.
struct IndexerTimings {
    std::chrono::milliseconds eventQuiet{3000};
    std::chrono::milliseconds restUnwatched{10 * 60 * 1000};
    std::chrono::milliseconds restWatching{60 * 60 * 1000};
    std::chrono::milliseconds restOnLoad{60 * 1000};
    std::chrono::milliseconds restNotReady{5 * 60 * 1000};
    std::chrono::milliseconds restHeld{60 * 60 * 1000};
    std::chrono::milliseconds afterHeavyFile{40};
    std::chrono::milliseconds bloatEvery{30 * 60 * 1000};
};

} // namespace parvolan

Q_DECLARE_METATYPE(parvolan::AskIndexState)
