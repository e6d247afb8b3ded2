/*
 * Runs the calling side of a landing as one coroutine: it waits for news from the landing thread,
 * passes on the bytes landed, and extends the approved length as the body grows. Stopping only
 * asks the thread to end, so the loop goes on until that end is reported. An exception from the
 * caller's functions is kept until then and thrown last.
 */
#include "app/core/http/landing_caller.h"

#include "app/core/http/thread_news.h"

#include <algorithm>

namespace parvolan::http {

Task<LandingEnd> followLanding(qint64 heldBytes, qint64 length, qint64 offset, LandingOptions options,
                               LandingStart start) {
    const qint64 ahead = std::max<qint64>(options.ahead, kLandingBuffer);
    qint64 approved = std::min(length, std::max<qint64>(ahead, heldBytes));
    if (options.approve)
        co_await options.approve(offset + approved);

    ThreadNews<std::pair<bool, int>> news; // complete, write error
    LandingReports reports;
    reports.landed = news.counter();
    reports.ended = [end = news.ender()](bool complete, int writeError) { end({complete, writeError}); };
    // After `news`, so that it goes first: a thread still running when this frame is destroyed
    // is stopped and waited for before the news it reports to is gone.
    const LandingSteering steer = start(std::move(reports), approved);
    bool stopping = false;
    const auto stop = [&] {
        if (!stopping)
            steer.stop();
        stopping = true;
    };

    std::exception_ptr refusal;
    qint64 told = 0;
    std::chrono::milliseconds silent{0};
    // The end can be reported before the last bytes were passed on, so the loop also runs until
    // `told` has caught up.
    while (!news.end() || told < news.count()) {
        if (told < news.count()) {
            const qint64 bytes = news.count() - told;
            told = news.count();
            silent = std::chrono::milliseconds(0);
            if (options.landed && !refusal) {
                try {
                    options.landed(bytes);
                } catch (...) {
                    refusal = std::current_exception();
                    stop();
                }
            }
            if (options.stopped && options.stopped())
                stop();
            // Asks again at half the stretch, so the thread need not wait: with 1 MiB ahead and 1
            // MiB approved, the next approval comes at 512 KiB told and reaches 1.5 MiB.
            if (!refusal && !stopping && approved < length && approved - told <= ahead / 2) {
                const qint64 next = std::min(length, told + ahead);
                try {
                    if (options.approve)
                        co_await options.approve(offset + next);
                    approved = next;
                    steer.allow(approved);
                } catch (...) {
                    refusal = std::current_exception();
                    stop();
                }
            }
            continue;
        }
        if (co_await news.next(options.tick))
            continue;
        // Silence adds up in whole ticks and only landed bytes clear it, so the stop can come up
        // to a tick late.
        silent += options.tick;
        if (silent >= options.stall || (options.stopped && options.stopped()))
            stop();
    }
    if (refusal)
        std::rethrow_exception(refusal);
    const auto [complete, writeError] = *news.end();
    co_return LandingEnd{complete, writeError, told};
}

} // namespace parvolan::http
