#pragma once

#include "app/core/async/deadline.h"
#include "app/core/async/task.h"

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPair>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace parvolan::http {

// Why a bounded fetch gave no answer. Callers decide on this, never on the message.
enum class FetchFailure {
    refusedAddress,   // the address, or a redirect's target, broke the caller's rule
    unreachable,      // no answer, or one cut short
    timedOut,         // the head, the body or a silence took longer than allowed
    tooLarge,         // the body declared or sent more than allowed
    tooManyRedirects, // more redirects than allowed
};

class FetchFailed : public std::runtime_error {
public:
    FetchFailed(FetchFailure reason, const QString& what);
    FetchFailure reason() const { return m_reason; }

private:
    FetchFailure m_reason;
};

// What one request to another machine may cost us. Every limit holds while the answer comes in,
// so an answer that is too slow or too large costs the limit and no more.
struct FetchLimits {
    // From the request to the answer's status and headers, redirects included.
    std::chrono::milliseconds head{10'000};
    // From the headers to the body's last byte; zero for a stream that may run for hours.
    std::chrono::milliseconds body{10'000};
    // The longest wait for the next bytes of the body; zero for none.
    std::chrono::milliseconds silence{0};
    // The most body taken; a longer one is refused as soon as it is declared or read.
    qint64 bodyBytes = 1024 * 1024;
    // What the network layer may hold between two reads: with the body limit, this bounds the
    // memory of an answer that goes over.
    qint64 held = 64 * 1024;
    // How many redirects are followed. With none, a redirect is the answer itself.
    int redirects = 0;
    // The caller's rule for the address and every redirect's target (scheme, host, port). Empty
    // refuses everything: there is no address every caller may reach.
    std::function<bool(const QUrl&)> allowed;
    // Where the deadlines' time comes from (tests pass it by hand).
    DeadlineTimers timers;
};

struct FetchRequest {
    QUrl url;
    QByteArray method = "GET";
    QList<QPair<QByteArray, QByteArray>> headers{};
    QByteArray body{};
};

struct FetchAnswer {
    int status = 0;
    QList<QNetworkReply::RawHeaderPair> headers;
    QByteArray body;

    // The value of header `name` (any case), empty when it is missing.
    QByteArray header(const QByteArray& name) const;
};

// An answer read piece by piece, for a body passed on as it comes (a stream to a receiver): the
// network layer holds at most `FetchLimits::held` of it, so the other side waits while we do.
// Dropping it ends the request.
class BoundedStream {
public:
    // Sends the request and waits for the answer's head (following allowed redirects). Throws
    // FetchFailed.
    static Task<std::unique_ptr<BoundedStream>> open(QNetworkAccessManager* client, FetchRequest request,
                                                     FetchLimits limits);
    ~BoundedStream();
    BoundedStream(const BoundedStream&) = delete;
    BoundedStream& operator=(const BoundedStream&) = delete;

    int status() const;
    QList<QNetworkReply::RawHeaderPair> headers() const;
    bool hasHeader(const QByteArray& name) const;
    QByteArray header(const QByteArray& name) const;

    // The next piece of the body (at most `held` bytes), or nothing at its end. Throws
    // FetchFailed when the body is too slow, too large or cut short.
    Task<std::optional<QByteArray>> next();

    struct State;

private:
    explicit BoundedStream(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

// The whole answer to one request, within `limits`. Throws FetchFailed.
Task<FetchAnswer> fetchBounded(QNetworkAccessManager* client, FetchRequest request, FetchLimits limits);

} // namespace parvolan::http
