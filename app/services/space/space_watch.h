#pragma once

#include "app/core/async/task.h"
#include "app/services/space/space_records.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace parvolan {

class NotificationTaps;
class SettingsStore;
struct NotificationTap;

// Looks at this computer's free space now and then and raises one notification when the disk is
// almost full, at most once a day (across restarts); a tap on it opens the space page through
// the opener the page side installs.
class SpaceWatch : public QObject {
    Q_OBJECT
public:
    using Alert = std::function<void(const QString& title, const QString& body)>;
    using Storage = std::function<Task<std::optional<SpaceStorage>>()>;
    using Clock = std::function<QDateTime()>;

    static inline const QString kAlertedKey = QStringLiteral("parvolan.space.alerted");
    static inline const QString kPayload = QStringLiteral("space");
    static inline const QString kTitle = QStringLiteral("Storage almost full");
    static constexpr int kNotificationId = 7301;
    static constexpr std::chrono::milliseconds kEvery{6 * 3600 * 1000};

    // `storage` reads fresh figures (the local space service's refreshStorage).
    SpaceWatch(Storage storage, SettingsStore& settings, Clock clock = {}, QObject* parent = nullptr);
    ~SpaceWatch() override;

    // What a tap on the notification opens; without one the tap is taken and nothing opens.
    void setOpener(std::function<void()> opener);
    // Takes the taps whose payload is "space" and starts watching.
    void startDesktop(NotificationTaps& taps, Alert alert);
    // Checks at once and then every `every`; a later start replaces the earlier watch.
    void start(Alert alert, std::chrono::milliseconds every = kEvery);
    // Whether an alert was raised.
    Task<bool> checkOnce(Alert alert);
    bool handleTap(const NotificationTap& tap) const;

    static bool tight(const SpaceStorage& storage);

private:
    struct State;
    static Task<bool> check(std::shared_ptr<State> state, Alert alert);
    static bool open(const State& state, const NotificationTap& tap);

    std::shared_ptr<State> m_state;
    QTimer m_timer;
    int m_tapHandler = 0;
    NotificationTaps* m_taps = nullptr;
};

} // namespace parvolan
