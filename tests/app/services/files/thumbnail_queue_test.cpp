/*
 * Checks how Thumbnails turns requests into host calls: how it shares, orders, limits, retries,
 * cancels and remembers them. The fixture gives the queue three functions: one calls the host, one
 * reads a picture for an audio file, and one sets a timer. A test makes requests, finds the
 * resulting entry in `calls`, completes or fails its answer by hand, then looks at what the queue
 * did next. Nothing waits between an answer and the checks after it, so the tests count on the
 * queue having moved on by the time `complete` or `fail` returns.
 */
#include "app/services/files/thumbnail_queue.h"

#include "app/core/memory/spare_caches.h"
#include "tests/support/test_env.h"

#include "toolkit/completer.h"
#include "toolkit/method_channel.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace parvolan;
using test::await;

namespace {

// One recorded call and the answer it waits for. It is shared between the test, which gives the
// answer, and the suspended answerLater, which receives it.
struct HostCall {
    QString method;
    QVariantMap arguments;
    toolkit::Completer<QVariant> answer;

    void fail(const QString& code) {
        // One text fills the first two fields of the error, so a test only has to name the code
        // the queue decides on.
        answer.completeError(std::make_exception_ptr(toolkit::PlatformException(toolkit::PlatformError{code, code, {}})));
    }
};

// Takes the pointer by value: the coroutine's frame then owns a share of the call while it is
// suspended. A reference could dangle once the caller's local variable is gone.
Task<QVariant> answerLater(std::shared_ptr<HostCall> call) {
    const QVariant value = co_await call->answer;
    co_return value;
}

Task<std::optional<QByteArray>> coverOf(std::shared_ptr<std::optional<QByteArray>> cover) { co_return *cover; }

// A host whose answers the test gives by hand, and timers the test fires by hand.
class ThumbnailQueueTest : public ::testing::Test {
protected:
    std::vector<std::shared_ptr<HostCall>> calls;
    std::vector<std::pair<int, std::function<void()>>> timers;
    // Declared before the queue, like the two lists above, because the queue's functions use all
    // three. Members are destroyed in reverse order, so the queue goes first and never finds them
    // gone.
    std::shared_ptr<std::optional<QByteArray>> cover = std::make_shared<std::optional<QByteArray>>(QByteArrayLiteral("art"));
    Thumbnails queue{[this](QString method, QVariantMap arguments) {
                         auto call = std::make_shared<HostCall>(HostCall{std::move(method), std::move(arguments), {}});
                         // Recorded before the task is handed back, so the order of `calls` is the
                         // order in which the queue asked.
                         calls.push_back(call);
                         return answerLater(call);
                     },
                     [this](QString) { return coverOf(cover); },
                     [this](int ms, std::function<void()> fire) { timers.emplace_back(ms, std::move(fire)); }};

    QStringList pathsAsked() const {
        QStringList paths;
        for (const auto& call : calls)
            paths << call->arguments.value(QStringLiteral("path")).toString();
        return paths;
    }
    static std::optional<QString> resultOf(const ThumbRequest& request) { return await(request.result()); }
};

TEST_F(ThumbnailQueueTest, EqualRequestsShareOneHostCallAndItsAnswerIsRemembered) {
    std::vector<ThumbRequest> requests;
    for (int i = 0; i < 10; ++i)
        requests.push_back(queue.request(QStringLiteral("/a.jpg"), ThumbKind::image, 7));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]->method, QStringLiteral("thumbnail"));
    // The whole map is compared, so an extra argument, such as the stamp 7, would fail here. The
    // size was not given in the request: 448 is the default for an image.
    EXPECT_EQ(calls[0]->arguments, (QVariantMap{{QStringLiteral("path"), QStringLiteral("/a.jpg")},
                                                {QStringLiteral("kind"), QStringLiteral("image")},
                                                {QStringLiteral("size"), 448}}));
    calls[0]->answer.complete(QStringLiteral("/cache/a.jpg"));
    for (const auto& request : requests)
        EXPECT_EQ(resultOf(request), QStringLiteral("/cache/a.jpg"));

    EXPECT_EQ(resultOf(queue.request(QStringLiteral("/a.jpg"), ThumbKind::image, 7)), QStringLiteral("/cache/a.jpg"));
    EXPECT_EQ(calls.size(), 1u);
    // The outer optional says whether an answer is remembered, the inner one holds the path or
    // none. An empty outer optional therefore means "not known", not "no thumbnail".
    EXPECT_EQ(queue.peek(QStringLiteral("/a.jpg"), ThumbKind::image, 7), std::optional<std::optional<QString>>(QStringLiteral("/cache/a.jpg")));
    EXPECT_EQ(queue.peek(QStringLiteral("/a.jpg"), ThumbKind::image, 8), std::nullopt); // another stamp
    queue.forget(QStringLiteral("/a.jpg"), ThumbKind::image, 7);
    EXPECT_EQ(queue.peek(QStringLiteral("/a.jpg"), ThumbKind::image, 7), std::nullopt);
    // Forgetting one stamp's answer also drops it as the latest result for that path.
    EXPECT_EQ(queue.peekLatest(QStringLiteral("/a.jpg"), ThumbKind::image), std::nullopt);
}

TEST_F(ThumbnailQueueTest, ThreeCallsRunAtOnceAndTheNewestWaitingRequestGoesNext) {
    std::vector<ThumbRequest> held;
    for (const char* name : {"/1", "/2", "/3", "/4", "/5", "/6"})
        held.push_back(queue.request(QString::fromLatin1(name), ThumbKind::image, 1));
    EXPECT_EQ(pathsAsked(), (QStringList{"/1", "/2", "/3"}));
    // The waiting order was /4, /5, /6 and becomes /5, /6, /4. Taken from the newest end, that
    // gives /4, /6, /5 as each of the three answers below frees a place.
    held.push_back(queue.request(QStringLiteral("/4"), ThumbKind::image, 1)); // asked again: now the newest
    calls[0]->answer.complete(QVariant());
    calls[1]->answer.complete(QVariant());
    calls[2]->answer.complete(QVariant());
    EXPECT_EQ(pathsAsked(), (QStringList{"/1", "/2", "/3", "/4", "/6", "/5"}));
}

TEST_F(ThumbnailQueueTest, ARequestCancelledBeforeItStartsNeverReachesTheHost) {
    std::vector<ThumbRequest> running;
    for (const char* name : {"/1", "/2", "/3"})
        running.push_back(queue.request(QString::fromLatin1(name), ThumbKind::image, 1));
    const ThumbRequest waiting = queue.request(QStringLiteral("/late"), ThumbKind::image, 1);
    const ThumbRequest shared = queue.request(QStringLiteral("/both"), ThumbKind::image, 1);
    const ThumbRequest alsoShared = queue.request(QStringLiteral("/both"), ThumbKind::image, 1);
    waiting.cancel();
    // Cancelling the same request again must be harmless.
    waiting.cancel();
    shared.cancel(); // one of two still waits: the job stays
    // No host call has been answered yet, so this result comes from the cancelling itself.
    EXPECT_EQ(resultOf(waiting), std::nullopt);
    // Loops over a copy: each answer lets the queue start a waiting call, which appends to `calls`
    // and could invalidate the iterators of a loop over it.
    for (const auto& call : std::vector(calls))
        call->answer.complete(QVariant());
    EXPECT_EQ(pathsAsked(), (QStringList{"/1", "/2", "/3", "/both"}));
}

TEST_F(ThumbnailQueueTest, ABusyHostIsAskedTwiceMoreThenTheAnswerIsNoneAndNotRemembered) {
    const ThumbRequest request = queue.request(QStringLiteral("/v.mp4"), ThumbKind::video, 1);
    calls.back()->fail(QStringLiteral("thumbnail_busy"));
    ASSERT_EQ(timers.size(), 1u);
    // The wait doubles, 1000 and then 2000 ms, and firing a timer is what makes the next call. The
    // third busy answer sets no timer, so three calls are the most one request makes.
    EXPECT_EQ(timers[0].first, 1000);
    timers[0].second();
    ASSERT_EQ(calls.size(), 2u);
    calls.back()->fail(QStringLiteral("thumbnail_busy"));
    ASSERT_EQ(timers.size(), 2u);
    EXPECT_EQ(timers[1].first, 2000);
    timers[1].second();
    ASSERT_EQ(calls.size(), 3u);
    calls.back()->fail(QStringLiteral("thumbnail_busy"));
    EXPECT_EQ(timers.size(), 2u);
    EXPECT_EQ(resultOf(request), std::nullopt);
    EXPECT_EQ(queue.peek(QStringLiteral("/v.mp4"), ThumbKind::video, 1), std::nullopt);
    (void)queue.request(QStringLiteral("/v.mp4"), ThumbKind::video, 1);
    // A fresh host call shows that the failure was not kept as an answer.
    EXPECT_EQ(calls.size(), 4u);

    // Any other host error ends at once and is not remembered either.
    calls.back()->fail(QStringLiteral("other"));
    EXPECT_EQ(timers.size(), 2u);
    EXPECT_EQ(queue.peek(QStringLiteral("/v.mp4"), ThumbKind::video, 1), std::nullopt);
}

TEST_F(ThumbnailQueueTest, TrimmingSpareCachesForgetsTheAnswersOfEachLivingQueueOnly) {
    const ThumbRequest request = queue.request(QStringLiteral("/a.jpg"), ThumbKind::image, 1);
    calls.back()->answer.complete(QStringLiteral("/cache/a.jpg"));
    EXPECT_EQ(resultOf(request), QStringLiteral("/cache/a.jpg"));
    // Gone before the trim: its answers must not be reached any more.
    Thumbnails::overHostChannels().reset();
    trimSpareCaches();
    EXPECT_EQ(queue.peek(QStringLiteral("/a.jpg"), ThumbKind::image, 1), std::nullopt);
    EXPECT_EQ(queue.peekLatest(QStringLiteral("/a.jpg"), ThumbKind::image), std::nullopt);
}

TEST_F(ThumbnailQueueTest, AMissingHostHandlerIsRememberedAsNoThumbnail) {
    const ThumbRequest request = queue.request(QStringLiteral("/p.pdf"), ThumbKind::pdf, 1);
    calls.back()->answer.completeError(std::make_exception_ptr(
        toolkit::MissingPluginException(QStringLiteral("parvolan/media_tools"), QStringLiteral("thumbnail"))));
    EXPECT_EQ(resultOf(request), std::nullopt);
    // `std::in_place` builds a filled outer optional around an empty inner one: remembered, with
    // no thumbnail. Passing a plain `std::nullopt` would build an empty outer optional, which
    // means not remembered.
    EXPECT_EQ(queue.peek(QStringLiteral("/p.pdf"), ThumbKind::pdf, 1), std::optional<std::optional<QString>>(std::in_place, std::nullopt));
}

TEST_F(ThumbnailQueueTest, AnAudioFileWithoutAHostPictureFallsBackToItsTagPictureOnlyWhenTheHostDoesNotKnow) {
    const ThumbRequest request = queue.request(QStringLiteral("/s.mp3"), ThumbKind::audio, 1);
    // A QVariant without a value says the host does not know, so the queue reads the cover and
    // makes a second call to have it saved.
    calls.back()->answer.complete(QVariant());
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1]->method, QStringLiteral("saveAlbumArt"));
    EXPECT_EQ(calls[1]->arguments.value(QStringLiteral("picture")), QVariant(QByteArrayLiteral("art")));
    calls[1]->answer.complete(QStringLiteral("/cache/art.jpg"));
    EXPECT_EQ(resultOf(request), QStringLiteral("/cache/art.jpg"));

    const ThumbRequest known = queue.request(QStringLiteral("/t.mp3"), ThumbKind::audio, 1);
    // A QVariant that wraps a QString is an answer, even with no path in it. The count of three is
    // two calls for /s.mp3 and one for /t.mp3, with no saveAlbumArt after it.
    calls.back()->answer.complete(QString());
    EXPECT_EQ(calls.size(), 3u);
    EXPECT_EQ(resultOf(known), std::nullopt);
}

TEST_F(ThumbnailQueueTest, OnlyDefaultSizesUpdateTheLatestResult) {
    (void)queue.request(QStringLiteral("/a.png"), ThumbKind::image, 1);
    calls.back()->answer.complete(QStringLiteral("/cache/448.jpg"));
    (void)queue.request(QStringLiteral("/a.png"), ThumbKind::image, 2, 96);
    calls.back()->answer.complete(QStringLiteral("/cache/96.jpg"));
    // Stamp 2 is the newer one, but it was asked for at size 96, so the result at the default size
    // stays the latest.
    EXPECT_EQ(queue.peekLatest(QStringLiteral("/a.png"), ThumbKind::image),
              std::optional<std::optional<QString>>(QStringLiteral("/cache/448.jpg")));
    (void)queue.request(QStringLiteral("/app.apk"), ThumbKind::apk, 1);
    EXPECT_EQ(calls.back()->arguments.value(QStringLiteral("size")), 192);
}

TEST_F(ThumbnailQueueTest, AfterClearingACallStillRunningAnswersButIsNotRemembered) {
    const ThumbRequest request = queue.request(QStringLiteral("/a.png"), ThumbKind::image, 1);
    // The call is already with the host and cannot be taken back. Its requester still gets the
    // path, but storing it would put an answer from before the clearing back into the memory.
    queue.clearMemoryCache();
    calls.back()->answer.complete(QStringLiteral("/cache/a.jpg"));
    EXPECT_EQ(resultOf(request), QStringLiteral("/cache/a.jpg"));
    EXPECT_EQ(queue.peek(QStringLiteral("/a.png"), ThumbKind::image, 1), std::nullopt);
}

TEST_F(ThumbnailQueueTest, HoldsPauseNewCallsUntilTheLastIsReleased) {
    const auto first = queue.hold();
    const auto second = queue.hold();
    std::vector<ThumbRequest> held;
    for (const char* name : {"/1", "/2", "/3", "/4"})
        held.push_back(queue.request(QString::fromLatin1(name), ThumbKind::image, 1));
    EXPECT_TRUE(calls.empty());
    first();
    // If this counted as a second release, both holds would be gone and calls would start while
    // `second` is still held.
    first(); // a second call of the same release does nothing
    EXPECT_TRUE(calls.empty());
    second();
    // Four requests wait and three may run, so the newest three start in the order /4, /3, /2, and
    // /1 goes on waiting.
    EXPECT_EQ(pathsAsked(), (QStringList{"/4", "/3", "/2"}));
}

TEST_F(ThumbnailQueueTest, BeyondTheWaitingLimitTheOldestRequestReceivesNone) {
    const auto release = queue.hold();
    const ThumbRequest oldest = queue.request(QStringLiteral("/0"), ThumbKind::image, 1);
    std::vector<ThumbRequest> others;
    // Together with /0 this makes one request more than the limit. The hold keeps them all
    // waiting, since a started call would no longer count towards it.
    for (int i = 1; i <= Thumbnails::kPendingLimit; ++i)
        others.push_back(queue.request(QStringLiteral("/%1").arg(i), ThumbKind::image, 1));
    EXPECT_EQ(resultOf(oldest), std::nullopt);
    EXPECT_EQ(queue.pending(), Thumbnails::kPendingLimit);
    release();
}

} // namespace
