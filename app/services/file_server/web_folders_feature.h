#pragma once

// What the browser pages ask about folders besides their listing: the files changed lately, the
// newest pictures and films or the files of a collection, the size of a folder (kept for a
// while, since every folder row asks), and the subfolders a copy or move can go to. Every walk stays inside the storage root, leaves private places out and stops
// at its bound.

#include "app/services/file_server/web_route.h"

#include <QDateTime>
#include <QHash>

#include <chrono>
#include <functional>
#include <memory>

namespace parvolan {

struct WebFoldersOptions {
    // The clock; empty: the system clock.
    std::function<QDateTime()> now;
    // How long a folder's size is answered from the cache.
    std::chrono::seconds sizeFresh{30};
};

class WebFoldersFeature : public WebFeature {
public:
    explicit WebFoldersFeature(WebFoldersOptions options = {});
    QList<WebRouteRow> routes() override;
    void trimMemory() override;

    // Bounds of the recent-files walk: status reads and answers.
    static constexpr int kRecentScanLimit = 10'000;
    static constexpr int kRecentLimit = 100;
    // Folder sizes read at most this many levels below the asked folder's subfolders.
    static constexpr int kSizeDepth = 10;
    // Bounds of "/recent": files kept per media folder, answers, and entries of a collection.
    static constexpr int kMediaPerRoot = 1000;
    static constexpr int kMediaAnswers = 100;
    static constexpr int kCollectionAnswers = 500;

    struct FolderSize {
        qint64 fileCount = 0;
        qint64 totalSize = 0;
        QDateTime storedAt;
    };
    struct State {
        WebFoldersOptions options;
        QHash<QString, FolderSize> sizes;
        QDateTime now() const;
    };

private:
    static Task<void> recentFiles(std::shared_ptr<State> state, WebCall call);
    static Task<void> recent(WebCall call);
    static Task<void> folderSize(std::shared_ptr<State> state, WebCall call);
    static Task<void> folders(std::shared_ptr<State> state, WebCall call);

    std::shared_ptr<State> m_state;
};

// "Today 3:07 PM", "Yesterday", "4 days ago" or "2024-05-01", as the pages show a date.
QString webDateText(const QDateTime& when, const QDateTime& now);

} // namespace parvolan
