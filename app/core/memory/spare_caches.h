#pragma once

#include <QString>

#include <functional>

namespace parvolan {

// The memory caches whose contents can be made again on demand (thumbnail results, previews,
// waveforms, remote thumbnails, the web file server's thumbnails). Each owner adds its clear
// function once; trimming clears them all, in the order they were added. Interface thread only.
class SpareCaches {
public:
    using Handle = quint64;

    // `name` only labels the log line of a clear that fails.
    static Handle add(QString name, std::function<void()> clear);
    static void remove(Handle handle);
};

// Frees every registered spare cache; the memory budget's trim callback.
void trimSpareCaches();

} // namespace parvolan
