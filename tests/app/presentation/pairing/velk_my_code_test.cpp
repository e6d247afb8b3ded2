/*
 * Drives a VelkMyCodeModel against a fake hub and a clock moved by hand, and checks the link it
 * shows, its renewal, its countdown and its failures. The hub gives the model callbacks for the
 * link, the expiry and the time, and the model's timers come from the same clock. Time passes only
 * when a test calls advance, and unless `hold` is set the hub answers without waiting, so a test
 * can look at the model right after a call. Answers and expiry must be set before the step that
 * loads, since the callbacks read them then.
 */
#include "app/core/fs/file_system_exception.h"
#include "app/presentation/pairing/velk_my_code_model.h"
#include "app/presentation/connect_kit/velk_qr_code.h"
#include "tests/app/presentation/pairing/connect_test_clock.h"
#include "toolkit/completer.h"

#include <QPainter>

// Must come before the ZXing header: it makes text() return UTF-8 in a std::string, which
// decoded() passes to QString.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>

using namespace parvolan;
using namespace std::chrono_literals;

namespace {

// Qt reads %20 as a place marker too. It survives here because the two arguments fill the two
// lowest markers, %1 and %2; a third argument would replace it.
const QString kLink = QStringLiteral(
    "https://parvolan.invalid/connect/p#v=1&h=192.168.1.20:45678&fp=%1&c=%2&n=Desk%20%C3%A9t%C3%A9&w=192.168.1.20:9999")
                          .arg(QStringLiteral("ab").repeated(32), QStringLiteral("cd").repeated(32));

// What a camera would read from the image.
QString decoded(const QImage& image) {
    // One byte per pixel, as the Lum format expects. The view only points into this image, so the
    // image must outlive it. The row length is passed because QImage pads rows to four bytes: a
    // width of 233 takes 236 bytes.
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    const ZXing::ImageView view(gray.constBits(), gray.width(), gray.height(), ZXing::ImageFormat::Lum,
                                int(gray.bytesPerLine()));
    const ZXing::Result result = ZXing::ReadBarcode(view, ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::QRCode));
    return result.isValid() ? QString::fromStdString(result.text()) : QString();
}

// A hub stand-in: each call answers from `answers` (a link or a failure), or waits on a
// completer the test finishes itself.
struct FakeHub {
    test::ConnectTestClock clock;
    std::deque<std::function<QString()>> answers;
    std::deque<toolkit::Completer<QString>> held;
    bool hold = false;
    QList<std::optional<QString>> asked;
    std::optional<QDateTime> expires;

    VelkMyCodeSource source() {
        VelkMyCodeSource source;
        source.link = [this](std::optional<QString> web) -> Task<QString> {
            asked.append(web);
            if (hold) {
                held.emplace_back();
                // Copied into the coroutine before it waits, so it does not depend on the deque,
                // which grows when another load is held. Completing the entry in `held` still
                // wakes this one.
                const toolkit::Completer<QString> waiting = held.back();
                const QString text = co_await waiting;
                co_return text;
            }
            // With nothing queued the answer is kLink, so a test queues only the answers that
            // matter to it.
            const std::function<QString()> answer = answers.empty() ? [] { return kLink; } : answers.front();
            if (!answers.empty())
                answers.pop_front();
            // The answer is already off the queue here, so one that throws is used up and the next
            // load gets the one after it.
            co_return answer();
        };
        source.expiry = [this] { return expires; };
        source.now = [this] { return clock.now(); };
        return source;
    }
    // The callbacks point back at this hub and the clock keeps plain pointers to the model's
    // timers. Declare the hub first, so that the model goes before it, and do not move the clock
    // once the model is gone.
    std::unique_ptr<VelkMyCodeModel> model() {
        return std::make_unique<VelkMyCodeModel>(source(), [this] { return clock.make(); });
    }
    // The model's timers, in the order it makes them.
    test::ConnectTestClock::Timer& reload() { return clock.timer(0); }
};

TEST(VelkMyCodeTest, TheCodeShownReadsBackAsTheLinkExactly) {
    FakeHub hub;
    auto model = hub.model();
    model->start();
    ASSERT_EQ(model->link(), kLink);

    // Drawn as the card draws it: the item painted at 232 points inside 16 points of white.
    VelkQrCode item;
    item.setText(model->link());
    item.setSize(QSizeF(232, 232));
    // 232 points of code plus 16 of white on each side: 232 + 2 * 16 = 264.
    QImage card(264, 264, QImage::Format_RGB32);
    card.fill(Qt::white);
    QPainter painter(&card);
    painter.translate(16, 16);
    item.paint(&painter);
    painter.end();
    EXPECT_EQ(decoded(card), kLink);

    EXPECT_TRUE(VelkQrCode::render(QString(), 232).isNull());
}

TEST(VelkMyCodeTest, RefreshesShortlyBeforeTheCodeExpires) {
    struct Case {
        const char* what;
        qint64 expiresInSeconds;
        qint64 refreshAfterMs;
    };
    // Both figures fit a renewal 55 s before expiry, but no sooner than 5 s after loading: 300 -
    // 55 = 245 s, while 30 - 55 is below zero and becomes 5 s.
    for (const Case& c : std::vector<Case>{{"a fresh code", 300, 245'000}, {"a code about to expire", 30, 5'000}}) {
        SCOPED_TRACE(c.what);
        FakeHub hub;
        hub.expires = hub.clock.now().addSecs(c.expiresInSeconds);
        hub.answers = {[] { return QStringLiteral("first"); }, [] { return QStringLiteral("second"); }};
        auto model = hub.model();
        model->start();
        EXPECT_EQ(model->link(), QStringLiteral("first"));
        EXPECT_EQ(hub.reload().remaining(), c.refreshAfterMs);
        // One millisecond short of the renewal the old code must still be there; the next
        // millisecond brings the new one.
        hub.clock.advance(c.refreshAfterMs - 1);
        EXPECT_EQ(model->link(), QStringLiteral("first"));
        hub.clock.advance(1);
        EXPECT_EQ(model->link(), QStringLiteral("second"));
    }
}

TEST(VelkMyCodeTest, CountdownTicksAndStopsWithoutExpiry) {
    FakeHub hub;
    hub.expires = hub.clock.now().addSecs(247);
    auto model = hub.model();
    model->start();
    // 247 s is 4 * 60 + 7. After 8 s more 239 s are left, which is 3:59 and shows the seconds
    // carrying over the minute.
    EXPECT_EQ(model->countdown(), QStringLiteral("New code in 4:07"));
    hub.clock.advance(8'000);
    EXPECT_EQ(model->countdown(), QStringLiteral("New code in 3:59"));

    // An expiry that is reached gives no text, the same as an unknown one, rather than a count of
    // 0:00.
    EXPECT_EQ(VelkMyCodeModel::countdownText(hub.clock.now(), hub.clock.now()), QString());
    EXPECT_EQ(VelkMyCodeModel::countdownText(std::nullopt, hub.clock.now()), QString());

    // A code with no known expiry is shown without a countdown and never refreshed by time.
    FakeHub timeless;
    auto still = timeless.model();
    still->start();
    EXPECT_EQ(still->countdown(), QString());
    EXPECT_EQ(timeless.reload().remaining(), -1);
}

TEST(VelkMyCodeTest, CountdownTicksOnlyWhileShownAndTheCodeRenewsAnyway) {
    FakeHub hub;
    hub.expires = hub.clock.now().addSecs(247);
    hub.answers = {[] { return QStringLiteral("first"); }, [] { return QStringLiteral("second"); }};
    auto model = hub.model();
    int ticks = 0;
    QObject::connect(model.get(), &VelkMyCodeModel::countdownChanged, [&] { ++ticks; });
    // Hidden before the start, so the tick must not begin with the first load either.
    model->setShown(false);
    model->start();
    test::ConnectTestClock::Timer& tick = hub.clock.timer(1);
    EXPECT_EQ(tick.remaining(), -1);

    // Hidden through a renewal: the new code arrives, the countdown still does not tick.
    hub.expires = hub.clock.now().addSecs(247 + 192);
    // 247 - 55 = 192 s, exactly the moment of renewal. The new expiry lies 439 s from the start,
    // so 247 s are left once more; the 8 s that follow leave 239, the 3:59 expected below.
    hub.clock.advance(192'000);
    EXPECT_EQ(model->link(), QStringLiteral("second"));
    EXPECT_EQ(tick.remaining(), -1);
    hub.clock.advance(8'000);

    // Shown again: the text is brought up to date at once, then every second.
    ticks = 0;
    model->setShown(true);
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(model->countdown(), QStringLiteral("New code in 3:59"));
    EXPECT_EQ(tick.remaining(), 1'000);
    hub.clock.advance(3'000);
    // One change on being shown and one for each of the three seconds: 1 + 3 = 4.
    EXPECT_EQ(ticks, 4);
    model->setShown(false);
    EXPECT_EQ(tick.remaining(), -1);
}

TEST(VelkMyCodeTest, ABurstOfHubChangesLoadsOnce) {
    FakeHub hub;
    auto model = hub.model();
    model->start();
    // Forgets the load made by start(), so that only loads caused by the burst are counted.
    hub.asked.clear();
    for (int i = 0; i < 10; ++i) {
        model->sourceChanged();
        hub.clock.advance(20);
    }
    // Ten changes 20 ms apart take 200 ms, and none of them may have loaded yet; the quiet 250 ms
    // that follow bring a single load.
    EXPECT_TRUE(hub.asked.isEmpty());
    hub.clock.advance(250);
    EXPECT_EQ(hub.asked.size(), 1);
}

TEST(VelkMyCodeTest, AnOlderLoadFinishingLateChangesNothing) {
    FakeHub hub;
    hub.hold = true;
    auto model = hub.model();
    model->start();
    // Starts a second load while the first still waits, so the hub holds two answers that can be
    // finished in either order.
    model->retry();
    ASSERT_EQ(hub.held.size(), 2u);
    hub.held[1].complete(QStringLiteral("newer"));
    hub.held[0].complete(QStringLiteral("older"));
    EXPECT_EQ(model->link(), QStringLiteral("newer"));
}

TEST(VelkMyCodeTest, FailuresShowInPlaceOfTheCode) {
    struct Case {
        const char* what;
        std::function<QString()> failure;
        QString text;
        // True when the failure's own message is shown. The FileSystemException's text reaches the
        // user, while "socket" is replaced by a general sentence.
        bool ownReason;
    };
    const std::vector<Case> cases{
        {"no usable network", [] () -> QString { throw FileSystemException(QStringLiteral("Connect both devices to Wi-Fi or a hotspot")); },
         QStringLiteral("Connect both devices to Wi-Fi or a hotspot"), true},
        {"anything else", [] () -> QString { throw std::runtime_error("socket"); },
         QStringLiteral("Could not make your code. Try again."), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeHub hub;
        hub.expires = hub.clock.now().addSecs(300);
        // The first answer puts a code on show, so the failure has something to remove. The retry
        // finds the queue empty and gets kLink.
        hub.answers = {[] { return QStringLiteral("shown"); }, c.failure};
        auto model = hub.model();
        model->start();
        model->sourceChanged();
        hub.clock.advance(250);
        // Never an old code beside a new failure.
        EXPECT_TRUE(model->failed());
        EXPECT_EQ(model->link(), QString());
        EXPECT_EQ(model->countdown(), QString());
        EXPECT_EQ(model->errorText(), c.text);
        EXPECT_EQ(model->failedWithReason(), c.ownReason);
        model->retry();
        EXPECT_FALSE(model->failed());
        EXPECT_EQ(model->link(), kLink);
    }
}

TEST(VelkMyCodeTest, AnAddressTheHubRefusesStillGivesACode) {
    FakeHub hub;
    hub.answers = {[] () -> QString { throw std::invalid_argument("Use an IPv4 address and port"); }};
    auto model = hub.model();
    // Setting the address loads without start(). The hub is asked with the address first and
    // throws, then is asked again with none, which gives a plain code instead of an error.
    model->setWebAddress(QStringLiteral("http://[fe80::1]:9999/"));
    EXPECT_EQ(model->link(), kLink);
    ASSERT_EQ(hub.asked.size(), 2);
    EXPECT_EQ(hub.asked[0], QStringLiteral("[fe80::1]:9999"));
    EXPECT_EQ(hub.asked[1], std::nullopt);
}

TEST(VelkMyCodeTest, BrowserAddressKeepsHostAndPortOnly) {
    struct Case {
        QString address;
        std::optional<QString> hostPort;
    };
    // The scheme, the path and surrounding spaces are dropped, and an address without a host gives
    // no value at all.
    for (const Case& c : std::vector<Case>{{QStringLiteral("http://192.168.1.20:9999/files/x"), QStringLiteral("192.168.1.20:9999")},
                                           {QStringLiteral(" 10.0.0.2:9999 "), QStringLiteral("10.0.0.2:9999")},
                                           {QStringLiteral("http:///path"), std::nullopt},
                                           {QString(), std::nullopt}})
        EXPECT_EQ(VelkMyCodeModel::hostPort(c.address), c.hostPort) << c.address.toStdString();

    FakeHub hub;
    auto model = hub.model();
    model->setWebAddress(QStringLiteral("http://192.168.1.20:9999/files"));
    EXPECT_EQ(model->browserAddress(), QStringLiteral("http://192.168.1.20:9999"));
    // value(0) yields an empty optional when nothing was asked, so a missing load fails the check
    // instead of reading past the list.
    EXPECT_EQ(hub.asked.value(0), QStringLiteral("192.168.1.20:9999"));
}

} // namespace
