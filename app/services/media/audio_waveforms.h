#pragma once

#include "app/core/async/task.h"
#include "app/core/memory/bounded_async_cache.h"
#include "app/core/memory/spare_caches.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

namespace parvolan {

// The loudness outline drawn under a track's timeline: 160 heights from 0 to 1 that the host
// measures ("waveform"), kept in a small memory cache (24 outlines, one fetched at a time, at
// most 8 waiting) that trimming spare memory empties.
class AudioWaveforms {
public:
    static constexpr int kBars = 160;

    // The host's "waveform" for a path and a bar count: a list of numbers, or null. Throws
    // toolkit::PlatformError-like failures as the channel does.
    using HostWaveform = std::function<Task<QVariant>(QString path, int bars)>;

    explicit AudioWaveforms(HostWaveform host);
    ~AudioWaveforms();
    AudioWaveforms(const AudioWaveforms&) = delete;
    AudioWaveforms& operator=(const AudioWaveforms&) = delete;

    // The host's media tools channel.
    static HostWaveform overHostChannel();

    // The outline of `path`, none when the host has none (or no handler).
    Task<std::optional<QList<double>>> load(QString path);
    void clearMemoryCache();

    // `values` folded into `bars` heights: each bar the largest value of its stretch, the
    // stretches rounded outward so that neighbouring bars may share a value.
    static QList<double> fold(const QList<double>& values, int bars);

private:
    HostWaveform m_host;
    BoundedAsyncCache<QString, QList<double>> m_cache;
    SpareCaches::Handle m_spare = 0;
};

} // namespace parvolan
