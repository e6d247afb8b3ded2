/*
 * Finds files with equal content among lists already grouped by size, narrowing them by a digest
 * of their ends and then by one of the whole content. Whole reads are paid from `m_budget`, which
 * belongs to the object and so carries over from one call of `find` to the next. Each set of equal
 * files is then ordered by place and age; its first file is kept and the others are marked as
 * picked.
 */
#include "app/services/space/space_duplicates.h"

#include <QCryptographicHash>
#include <QFile>

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

namespace parvolan {

namespace {

constexpr qint64 kBlock = 65'536;
constexpr qint64 kChunk = 2'097'152;

// A file opened for reading without following a link that took its place since the walk.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const QString& path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)) {}
    ~ReadOnlyFile() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor a second time.
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    bool isOpen() const { return m_fd >= 0; }

    // Reads exactly `length` bytes at `offset` into the hash; false when the file ended early or failed.
    bool hash(QCryptographicHash& digest, qint64 offset, qint64 length) {
        // Memory stays within one chunk: with full reads, 5,000,000 bytes pass as 2,097,152 twice
        // and then 805,696. A length of 0 reads nothing and succeeds.
        QByteArray buffer(static_cast<qsizetype>(std::min(length, kChunk)), Qt::Uninitialized);
        while (length > 0) {
            const qint64 want = std::min<qint64>(length, buffer.size());
            const ssize_t got = ::pread(m_fd, buffer.data(), static_cast<size_t>(want), static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            digest.addData(QByteArrayView(buffer.constData(), got));
            offset += got;
            length -= got;
        }
        return true;
    }

private:
    int m_fd;
};

// The digest of the first block and, for a file above two blocks, the last one.
std::optional<QByteArray> headKey(const SpaceItem& item) {
    ReadOnlyFile file(item.path);
    if (!file.isOpen())
        return std::nullopt;
    QCryptographicHash digest(QCryptographicHash::Sha256);
    if (!file.hash(digest, 0, std::min(item.size, kBlock)))
        return std::nullopt;
    // For 200,000 bytes this adds 134,464 to 199,999 to the first 65,536. At 131,072 bytes or
    // fewer only the first block counts, so equal head keys do not yet prove equal files.
    if (item.size > 2 * kBlock && !file.hash(digest, item.size - kBlock, kBlock))
        return std::nullopt;
    return digest.result();
}

std::optional<QByteArray> wholeKey(const SpaceItem& item) {
    ReadOnlyFile file(item.path);
    if (!file.isOpen())
        return std::nullopt;
    QCryptographicHash digest(QCryptographicHash::Sha256);
    if (!file.hash(digest, 0, item.size))
        return std::nullopt;
    return digest.result();
}

// Members grouped by key, groups and members in first-seen order; members without a key drop out.
template <typename KeyOf> std::vector<QList<SpaceItem>> groupBy(const QList<SpaceItem>& members, KeyOf keyOf) {
    std::vector<std::pair<QByteArray, QList<SpaceItem>>> groups;
    for (const SpaceItem& item : members) {
        // Called exactly once per member, which matters because the key function may charge the
        // budget.
        const std::optional<QByteArray> key = keyOf(item);
        if (!key)
            continue;
        auto found = std::find_if(groups.begin(), groups.end(), [&](const auto& group) { return group.first == *key; });
        if (found == groups.end())
            groups.push_back({*key, {item}});
        else
            found->second.append(item);
    }
    std::vector<QList<SpaceItem>> lists;
    for (auto& group : groups)
        lists.push_back(std::move(group.second));
    return lists;
}

} // namespace

int SpaceDuplicates::placeRank(const QString& path) {
    const QString lower = path.toLower();
    const auto has = [&lower](const char* part) { return lower.contains(QLatin1String(part)); };
    // The lowest rank is the one kept, and the first match wins: /Pictures/WhatsApp/a.jpg gets 0,
    // not 3.
    if (has("/dcim/") || has("/pictures/"))
        return 0;
    if (has("/documents/") || has("/desktop/"))
        return 1;
    if (has("/sent/") || has("whatsapp") || has("telegram") || has("/download"))
        return 3;
    return 2;
}

SpaceFinding SpaceDuplicates::find(const QMap<qint64, QList<SpaceItem>>& bySize) {
    SpaceFinding finding{SpaceKind::duplicates, {}, std::nullopt, {}};
    int groupNumber = 0;
    const QList<qint64> sizes = bySize.keys();
    // Map keys ascend, so going backwards gives the largest files first claim on the budget. A
    // size skipped for its cost does not end the loop, as smaller ones may still fit.
    for (auto size = sizes.crbegin(); size != sizes.crend(); ++size) {
        const QList<SpaceItem> candidates = bySize.value(*size);
        if (candidates.size() < 2)
            continue;
        // A class too large for what is left of the budget is not read at all.
        if (static_cast<qint64>(candidates.size()) * *size > m_budget)
            continue;
        for (const QList<SpaceItem>& heads : groupBy(candidates, headKey)) {
            if (heads.size() < 2)
                continue;
            // Charged before the read, so a failed read costs as well. The check above covers the
            // whole size class, so these charges cannot push the budget below zero: with 100 left,
            // two files of 40 leave 20, while three are skipped.
            const auto charged = [this](const SpaceItem& item) {
                m_budget -= item.size;
                return wholeKey(item);
            };
            for (QList<SpaceItem> copies : groupBy(heads, charged)) {
                if (copies.size() < 2)
                    continue;
                // Place outweighs age; within one rank the earliest modified comes first, and full
                // ties keep their input order.
                std::stable_sort(copies.begin(), copies.end(), [](const SpaceItem& a, const SpaceItem& b) {
                    const int rankA = placeRank(a.path);
                    const int rankB = placeRank(b.path);
                    if (rankA != rankB)
                        return rankA < rankB;
                    return a.modified < b.modified;
                });
                for (qsizetype i = 0; i < copies.size(); ++i) {
                    SpaceItem item = copies[i];
                    item.folder = false;
                    item.label.reset();
                    item.group = groupNumber;
                    // Only the first copy stays unpicked, so removing the picked ones leaves one
                    // file of each group.
                    item.picked = i > 0;
                    item.note = i == 0 ? std::optional<QString>(QStringLiteral("Kept")) : std::nullopt;
                    finding.items.append(item);
                }
                ++groupNumber;
            }
        }
    }
    return finding;
}

} // namespace parvolan
