#pragma once

// Tones for the sound tests, and what a recording of one says: its level at a frequency
// (Goertzel) and the frequency its zero crossings show.

#include <QByteArray>
#include <QFile>

#include <algorithm>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace parvolan::test {

// `seconds` of a sine at `hz` and `amplitude` (of full scale), signed 16-bit interleaved.
inline QByteArray tone(double hz, double seconds, double amplitude, int channels = 2, int rate = 48000) {
    const int frames = static_cast<int>(seconds * rate);
    QByteArray out(frames * channels * 2, Qt::Uninitialized);
    auto* samples = reinterpret_cast<std::int16_t*>(out.data());
    for (int f = 0; f < frames; ++f) {
        const auto value = static_cast<std::int16_t>(std::lround(amplitude * 32767.0 * std::sin(2 * M_PI * hz * f / rate)));
        for (int c = 0; c < channels; ++c)
            samples[f * channels + c] = value;
    }
    return out;
}

// One channel of signed 16-bit interleaved samples, as floats of full scale.
inline std::vector<double> channelOf(const QByteArray& bytes, int channels, int channel = 0) {
    const auto* samples = reinterpret_cast<const std::int16_t*>(bytes.constData());
    const qsizetype frames = bytes.size() / 2 / channels;
    std::vector<double> out(static_cast<std::size_t>(frames));
    for (qsizetype f = 0; f < frames; ++f)
        out[static_cast<std::size_t>(f)] = samples[f * channels + channel] / 32768.0;
    return out;
}

// The amplitude of the `hz` component (Goertzel over the whole span).
inline double levelAt(const std::vector<double>& x, double hz, int rate = 48000) {
    const double w = 2 * M_PI * hz / rate;
    const double k = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (const double v : x) {
        const double s = v + k * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
    return 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(x.size());
}

inline double dB(double ratio) {
    return 20 * std::log10(ratio);
}

// The frequency the upward zero crossings show, from the first crossing to the last.
inline double crossingHz(const std::vector<double>& x, int rate = 48000) {
    std::vector<double> at;
    for (std::size_t i = 1; i < x.size(); ++i) {
        if (x[i - 1] < 0 && x[i] >= 0)
            at.push_back(static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]));
    }
    if (at.size() < 2)
        return 0;
    return (static_cast<double>(at.size()) - 1) * rate / (at.back() - at.front());
}

// The samples of a WAV file's "data" chunk; empty when there is none.
inline QByteArray wavData(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = file.readAll();
    qsizetype at = 12;
    while (at + 8 <= all.size()) {
        std::uint32_t size = 0;
        std::memcpy(&size, all.constData() + at + 4, 4);
        if (all.mid(at, 4) == "data")
            return all.mid(at + 8, size);
        at += 8 + size + (size & 1);
    }
    return {};
}

// The span of `x` from `from` to `to` seconds.
inline std::vector<double> span(const std::vector<double>& x, double from, double to, int rate = 48000) {
    const auto a = std::min(x.size(), static_cast<std::size_t>(from * rate));
    const auto b = std::min(x.size(), static_cast<std::size_t>(to * rate));
    return std::vector<double>(x.begin() + static_cast<std::ptrdiff_t>(a), x.begin() + static_cast<std::ptrdiff_t>(b));
}

// The 10 ms blocks of a recording in which one steady sine plays whole: the block's level at the
// frequency its own zero crossings show comes to nearly its peak. A gap, a fade or a jump of phase
// inside a block spreads its energy and falls short, so a recording a loaded machine broke now and
// then (a cycle the server missed, a buffer the recorder dropped, an underrun) still says in its
// steady blocks what was played, at whatever rate and level it was played.
struct SteadyBlock {
    std::size_t at = 0;
    double level = 0;
    double hz = 0;
};
inline std::vector<SteadyBlock> steadyBlocks(const std::vector<double>& x, int rate = 48000) {
    const std::size_t n = static_cast<std::size_t>(rate / 100);
    std::vector<SteadyBlock> out;
    for (std::size_t at = 0; at + n <= x.size(); at += n) {
        const std::vector<double> w(x.begin() + static_cast<std::ptrdiff_t>(at), x.begin() + static_cast<std::ptrdiff_t>(at + n));
        double peak = 0;
        for (const double v : w)
            peak = std::max(peak, std::abs(v));
        const double hz = crossingHz(w, rate);
        if (peak < 0.01 || hz <= 0)
            continue;
        if (const double level = levelAt(w, hz, rate); level >= 0.97 * peak)
            out.push_back({at, level, hz});
    }
    return out;
}

inline double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// What a recording of a tone says where the tone plays: the median level at `hz` and the median
// frequency of its 100 ms windows that carry at least half the loudest window's level. One glitch
// of a loaded machine (a cycle the server missed) moves one window, not the answer.
struct Heard {
    double level = 0;
    double hz = 0;
    int windows = 0;
};
inline Heard heardTone(const std::vector<double>& x, double hz, int rate = 48000) {
    const std::size_t n = static_cast<std::size_t>(rate / 10);
    std::vector<std::pair<double, double>> windows;
    double loudest = 0;
    for (std::size_t at = 0; at + n <= x.size(); at += n) {
        const std::vector<double> w(x.begin() + static_cast<std::ptrdiff_t>(at), x.begin() + static_cast<std::ptrdiff_t>(at + n));
        const double level = levelAt(w, hz, rate);
        windows.emplace_back(level, crossingHz(w, rate));
        loudest = std::max(loudest, level);
    }
    std::vector<double> levels, rates;
    for (const auto& [level, at] : windows) {
        if (loudest > 0 && level >= loudest / 2) {
            levels.push_back(level);
            rates.push_back(at);
        }
    }
    if (levels.empty())
        return {};
    std::sort(levels.begin(), levels.end());
    std::sort(rates.begin(), rates.end());
    return {levels[levels.size() / 2], rates[rates.size() / 2], static_cast<int>(levels.size())};
}

} // namespace parvolan::test
