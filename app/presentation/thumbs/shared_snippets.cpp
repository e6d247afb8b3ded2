/*
 * Keeps snippets as UTF-8 bytes in a size-limited cache behind one mutex.
 */
#include "app/presentation/thumbs/shared_snippets.h"

#include <QMutexLocker>

namespace parvolan {

SharedSnippets::SharedSnippets(qint64 byteLimit, int entryLimit)
    : m_cache(byteLimit, entryLimit) {}

std::optional<QString> SharedSnippets::get(const QString& key) {
    std::optional<QByteArray> kept;
    {
        // The lock covers only the cache lookup; decoding the text happens after it, so other
        // threads wait less.
        const QMutexLocker lock(&m_mutex);
        kept = m_cache.get(key);
    }
    if (!kept)
        return std::nullopt;
    return QString::fromUtf8(*kept);
}

void SharedSnippets::put(const QString& key, const QString& snippet) {
    // Encoded before locking, for the same reason.
    QByteArray bytes = snippet.toUtf8();
    const QMutexLocker lock(&m_mutex);
    m_cache.put(key, std::move(bytes));
}

} // namespace parvolan
