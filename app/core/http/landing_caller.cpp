#include "app/core/http/landing_caller.h"

#include "app/core/async/deadline.h"
#include "toolkit/completer.h"

#include <QObject>

#include <algorithm>
#include <optional>

namespace parvolan::http {

namespace {

// What the landing thread tells the calling coroutine, which lives until the last of it arrived.
struct LandingNews {
    qint64 landed = 0;
    std::optional<std::pair<bool, int>> end; // complete, write error
    toolkit::Completer<bool> woke;
};

void wakeCaller(LandingNews& news) {
    toolkit::Completer<bool> woke = std::exchange(news.woke, toolkit::Completer<bool>());
    woke.complete(true);
}

} // namespace

Task<LandingEnd> followLanding(qint64 heldBytes, qint64 length, qint64 offset, LandingOptions options,
                               LandingStart start) {
    const qint64 ahead = std::max<qint64>(options.ahead, kLandingBuffer);
    qint64 approved = std::min(length, std::max<qint64>(ahead, heldBytes));
    if (options.approve)
        co_await options.approve(offset + approved);

    // Every call from the landing thread comes here posted to `relay`, in order; the last is the
    // end, and this waits for it whatever happens, so `relay` and `news` outlive every call.
    QObject relay;
    LandingNews news;
    LandingNews* const here = &news;
    LandingReports reports;
    reports.landed = [&relay, here](qint64 bytes) {
        QMetaObject::invokeMethod(
            &relay,
            [here, bytes] {
                here->landed += bytes;
                wakeCaller(*here);
            },
            Qt::QueuedConnection);
    };
    reports.ended = [&relay, here](bool complete, int writeError) {
        QMetaObject::invokeMethod(
            &relay,
            [here, complete, writeError] {
                here->end = std::make_pair(complete, writeError);
                wakeCaller(*here);
            },
            Qt::QueuedConnection);
    };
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
    while (!news.end || told < news.landed) {
        if (told < news.landed) {
            const qint64 bytes = news.landed - told;
            told = news.landed;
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
        const toolkit::Completer<bool> woke = news.woke;
        const bool heard = co_await withDeadline(woke, options.tick, false);
        if (heard || news.end)
            continue;
        // The deadline completed this wait itself: the next one waits on a fresh completer.
        news.woke = toolkit::Completer<bool>();
        silent += options.tick;
        if (silent >= options.stall || (options.stopped && options.stopped()))
            stop();
    }
    if (refusal)
        std::rethrow_exception(refusal);
    const auto [complete, writeError] = *news.end;
    co_return LandingEnd{complete, writeError, told};
}

} // namespace parvolan::http
