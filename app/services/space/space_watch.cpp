/*
 * Reads the disk's figures on a timer, judges whether space is tight and raises an alert through a
 * callback, with the time of the last alert kept in the settings store. Timer rounds and single
 * checks both end in `check`, a coroutine that works on the shared `State` and not on the watch,
 * so a check under way may outlive the watch. Taps return by a separate path, through a handler
 * that calls the opener. The opener is looked up at the tap, so it may be set before or after
 * starting.
 */
#include "app/services/space/space_watch.h"

#include "app/core/async/detached.h"
#include "app/core/log/logging_service.h"
#include "app/core/notify/notification_taps.h"
#include "app/core/store/settings_store.h"
#include "app/services/files/local_files_service.h"

#include <QPointer>

namespace parvolan {

namespace {

constexpr qint64 kOneDayMs = 86'400'000;
constexpr qint64 kTightFree = 26'843'545'600; // 25 GiB

} // namespace

struct SpaceWatch::State {
    Storage storage;
    // Turns null when the store is destroyed, which can happen while a check waits for its
    // figures.
    QPointer<SettingsStore> settings;
    Clock clock;
    std::function<void()> opener;
};

SpaceWatch::SpaceWatch(Storage storage, SettingsStore& settings, Clock clock, QObject* parent)
    : QObject(parent)
    , m_state(std::make_shared<State>()) {
    m_state->storage = std::move(storage);
    m_state->settings = &settings;
    m_state->clock = clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTimeUtc(); });
}

SpaceWatch::~SpaceWatch() {
    if (m_taps)
        m_taps->removeHandler(m_tapHandler);
}

void SpaceWatch::setOpener(std::function<void()> opener) {
    m_state->opener = std::move(opener);
}

// Both limits must hold. With 15 GiB free of 200 GiB (7.5%) the disk is tight; with 60 GiB free of
// 1000 GiB (6%) it is not, as more than 25 GiB remain. An unknown or zero total is never tight,
// which also keeps the division valid.
bool SpaceWatch::tight(const SpaceStorage& storage) {
    if (storage.total <= 0)
        return false;
    return static_cast<double>(storage.free) / static_cast<double>(storage.total) <= 0.10 && storage.free < kTightFree;
}

bool SpaceWatch::open(const State& state, const NotificationTap& tap) {
    if (tap.payload != kPayload)
        return false;
    if (state.opener)
        state.opener();
    return true;
}

bool SpaceWatch::handleTap(const NotificationTap& tap) const {
    return open(*m_state, tap);
}

void SpaceWatch::startDesktop(NotificationTaps& taps, Alert alert) {
    // The handler is registered once; a second call replaces only the alert and the timer's round.
    if (!m_taps) {
        m_taps = &taps;
        const std::weak_ptr<State> weak = m_state;
        // The handler holds the state, not the watch: a tap after the watch is gone is left to others.
        m_tapHandler = taps.addHandler([weak](const NotificationTap& tap) {
            const std::shared_ptr<State> state = weak.lock();
            return state && open(*state, tap);
        });
        // Clears the pointer if the taps object goes first, so the destructor doesn't call
        // `removeHandler` on a destroyed object.
        connect(&taps, &QObject::destroyed, this, [this] { m_taps = nullptr; });
    }
    start(std::move(alert));
}

void SpaceWatch::start(Alert alert, std::chrono::milliseconds every) {
    m_timer.stop();
    // Without this an earlier start's slot would stay connected, and each timeout would run the
    // old alert as well as the new one.
    m_timer.disconnect(this);
    const std::shared_ptr<State> state = m_state;
    const auto run = [state, alert] {
        // State and alert go in as parameters, not captures: parameters live in the coroutine's
        // frame, while captures would die with this temporary lambda at the first suspension.
        startDetached([](std::shared_ptr<State> held, Alert raise) -> Task<void> {
            co_await check(held, raise);
        }(state, alert), QStringLiteral("Space watch"));
    };
    connect(&m_timer, &QTimer::timeout, this, run);
    m_timer.start(every);
    run();
}

Task<bool> SpaceWatch::checkOnce(Alert alert) {
    return check(m_state, std::move(alert));
}

Task<bool> SpaceWatch::check(std::shared_ptr<State> state, Alert alert) {
    try {
        Task<std::optional<SpaceStorage>> reading = state->storage();
        const std::optional<SpaceStorage> storage = co_await std::move(reading);
        // The store is tested here, after the wait, because it may have gone during the reading.
        if (!storage || !tight(*storage) || !state->settings)
            co_return false;
        const qint64 now = state->clock().toMSecsSinceEpoch();
        const std::optional<qint64> alerted = state->settings->getInt(kAlertedKey);
        // After an alert at 00:00, checks at 06:00, 12:00 and 18:00 stay silent; one at 24:00 or
        // later may alert again.
        if (alerted && now - *alerted < kOneDayMs)
            co_return false;
        // Recorded before the alert, so an alert the desktop keeps silent still counts for the day.
        Task<bool> storing = state->settings->setInt(kAlertedKey, now);
        const QString body =
            QStringLiteral("Only %1 left. Tap to see what can go.").arg(LocalFilesService::formatSize(storage->free));
        if (alert)
            alert(kTitle, body);
        co_await std::move(storing);
        co_return true;
    } catch (const std::exception& e) {
        // A failed reading ends here as a log line and a false result, and the next timeout tries
        // again.
        LoggingService::warning(QStringLiteral("space watch: %1").arg(QString::fromUtf8(e.what())), QStringLiteral("Space"));
    }
    co_return false;
}

} // namespace parvolan
