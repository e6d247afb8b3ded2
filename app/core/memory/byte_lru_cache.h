#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <list>
#include <optional>
#include <utility>

namespace parvolan {

// A least-recently-used map of byte arrays, bounded by the sum of their lengths and by their
// count. Lives on the interface thread; it is not locked.
class ByteLruCache {
public:
    ByteLruCache(qint64 byteLimit, int entryLimit);

    // The kept array, or null; a hit becomes the newest entry.
    std::optional<QByteArray> get(const QString& key);

    // Replaces any older array of `key`. An array longer than the byte limit is not kept (and
    // the older one is gone all the same). Older entries make room.
    void put(const QString& key, QByteArray bytes);

    void clear();

    qint64 byteLimit() const { return m_byteLimit; }
    int entryLimit() const { return m_entryLimit; }
    qint64 totalBytes() const { return m_totalBytes; }
    int count() const { return int(m_order.size()); }

private:
    using Entry = std::pair<QString, QByteArray>;
    using Order = std::list<Entry>; // oldest first

    void remove(Order::iterator at);

    qint64 m_byteLimit;
    int m_entryLimit;
    qint64 m_totalBytes = 0;
    Order m_order;
    QHash<QString, Order::iterator> m_index;
};

} // namespace parvolan
