#include "app/core/memory/byte_lru_cache.h"

namespace parvolan {

namespace {

// True when holding `bytes` holds nothing but those bytes. A QByteArray can be a window on
// memory it does not own (fromRawData: the owner may free it under us) or on a larger
// allocation (after remove() from the front, chop(), reserve() or growth); keeping such an
// array would keep the whole allocation alive for as long as the entry lives.
bool ownsExactly(QByteArray& bytes) {
    auto& data = bytes.data_ptr();
    return data.d_ptr() != nullptr && data.freeSpaceAtBegin() == 0 && bytes.capacity() == bytes.size();
}

} // namespace

ByteLruCache::ByteLruCache(qint64 byteLimit, int entryLimit)
    : m_byteLimit(byteLimit)
    , m_entryLimit(entryLimit) {}

std::optional<QByteArray> ByteLruCache::get(const QString& key) {
    const auto found = m_index.constFind(key);
    if (found == m_index.constEnd())
        return std::nullopt;
    // splice keeps the iterator valid, so the index needs no update.
    m_order.splice(m_order.end(), m_order, *found);
    return m_order.back().second;
}

void ByteLruCache::put(const QString& key, QByteArray bytes) {
    if (const auto found = m_index.constFind(key); found != m_index.constEnd())
        remove(*found);
    const qint64 length = bytes.size();
    if (length > m_byteLimit)
        return;
    while (!m_order.empty() && (m_totalBytes + length > m_byteLimit || count() >= m_entryLimit))
        remove(m_order.begin());
    if (!ownsExactly(bytes))
        bytes = QByteArray(bytes.constData(), length);
    m_order.emplace_back(key, std::move(bytes));
    m_index.insert(key, std::prev(m_order.end()));
    m_totalBytes += length;
}

void ByteLruCache::clear() {
    m_order.clear();
    m_index.clear();
    m_totalBytes = 0;
}

void ByteLruCache::remove(Order::iterator at) {
    m_totalBytes -= at->second.size();
    m_index.remove(at->first);
    m_order.erase(at);
}

} // namespace parvolan
