// How far the clock mapping of an audio link is off after 8 s and after 60 s, on a simulated link
// whose other clock drifts: the link's ping schedule (seven in the first second, then one a
// second), one-way delays of 0.5 ms plus random queueing and now and then a round trip held up by
// 20 ms, and the mapping read every 10 ms as a player reads it. Printed in microseconds; nothing
// is asserted.
//   clock_fit_bench [runs]     (default 50 runs per drift; the median and the worst are printed)

#include "app/services/sound_sharing/clock_sync.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

using namespace parvolan;

namespace {

constexpr std::int64_t kRead = 10'000;
constexpr std::int64_t kAt8s = 8'000'000;
constexpr std::int64_t kAt60s = 60'000'000;

struct Errors {
    double at8s = 0;
    double at60s = 0;
};

// The local times at which the link pings: at once, six times 150 ms apart, then every second.
std::vector<std::int64_t> pingTimes(std::int64_t until) {
    std::vector<std::int64_t> times{0};
    for (int n = 1; n <= 6; ++n)
        times.push_back(n * 150'000);
    for (std::int64_t t = 1'900'000; t <= until; t += 1'000'000)
        times.push_back(t);
    return times;
}

Errors run(double drift, unsigned seed) {
    std::mt19937_64 random(seed);
    std::exponential_distribution<double> queueing(1.0 / 300.0);
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    const auto oneWay = [&] {
        double delay = 500.0 + queueing(random);
        if (chance(random) < 0.05)
            delay += 20'000.0;
        return std::int64_t(delay);
    };
    const std::int64_t offset = 123'456'789;
    const auto theirsAt = [&](std::int64_t local) { return offset + std::llround(double(local) * (1.0 + drift)); };

    // Pongs as they come back, in order of arrival.
    struct Pong {
        std::int64_t now, t, theirs;
    };
    std::vector<Pong> pongs;
    for (const std::int64_t t : pingTimes(kAt60s)) {
        const std::int64_t there = t + oneWay();
        pongs.push_back({there + oneWay(), t, theirsAt(there)});
    }
    std::sort(pongs.begin(), pongs.end(), [](const Pong& a, const Pong& b) { return a.now < b.now; });

    ClockSync clock;
    Errors errors;
    std::size_t next = 0;
    for (std::int64_t now = 0; now <= kAt60s; now += kRead) {
        while (next < pongs.size() && pongs[next].now <= now) {
            clock.add(pongs[next].now, pongs[next].t, pongs[next].theirs);
            ++next;
        }
        const auto mapped = clock.toLocal(theirsAt(now), now);
        if (!mapped)
            continue;
        const double error = std::abs(double(*mapped - now));
        if (now == kAt8s)
            errors.at8s = error;
        if (now == kAt60s)
            errors.at60s = error;
    }
    return errors;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    for (const double ppm : {0.0, 100.0, 300.0, -300.0}) {
        std::vector<double> at8s;
        std::vector<double> at60s;
        for (int r = 0; r < runs; ++r) {
            const Errors errors = run(ppm * 1e-6, unsigned(r + 1));
            at8s.push_back(errors.at8s);
            at60s.push_back(errors.at60s);
        }
        std::printf("clock fit, drift %+.0f ppm: error after 8 s %.0f us (worst %.0f), after 60 s %.0f us (worst %.0f), %d runs\n",
                    ppm, median(at8s), *std::max_element(at8s.begin(), at8s.end()), median(at60s),
                    *std::max_element(at60s.begin(), at60s.end()), runs);
    }
    return 0;
}
