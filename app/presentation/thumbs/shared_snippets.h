#pragma once

#include "app/core/memory/byte_lru_cache.h"

#include <QMutex>
#include <QString>

#include <optional>

namespace parvolan {

// The text snippets of file papers, read on the interface thread by the thumbnails that show
// them and on the painting threads that draw their pages, so it is locked.
class SharedSnippets {
public:
    SharedSnippets(qint64 byteLimit, int entryLimit);

    // The snippet of a key, a hit becoming the newest.
    std::optional<QString> get(const QString& key);
    void put(const QString& key, const QString& snippet);

private:
    QMutex m_mutex;
    ByteLruCache m_cache;
};

} // namespace parvolan
