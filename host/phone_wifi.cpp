/*
 * Moves the computer onto a phone's network and back by running blocking steps on a single worker
 * thread. join() and leave() queue joinNow() and leaveNow(), then post the answer to the
 * application's thread. Both steps judge success by address: being on the phone's network means
 * sharing the first three parts of `near`. Neither trusts a request alone, so they poll until the
 * address has changed or the polls run out.
 */
#include "host/phone_wifi.h"
#include "host/wifi_bands.h"

#include "host/native_log.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QThreadPool>

namespace parvolan {

// An empty `sleep` or `log` is replaced by the real one; passing others lets the steps run without
// real waiting.
PhoneWifi::PhoneWifi(std::shared_ptr<WifiControl> control, Sleep sleep, Log log)
    : m_control(std::move(control))
    , m_sleep(sleep ? std::move(sleep) : Sleep([](std::chrono::milliseconds time) { QThread::msleep(time.count()); }))
    , m_log(log ? std::move(log) : Log(&velkLog))
    , m_queue(std::make_unique<QThreadPool>()) {
    // One thread: joins and leaves never overlap and run in the order asked.
    m_queue->setMaxThreadCount(1);
}

PhoneWifi::~PhoneWifi() {
    // Queued work captures `this`, so the members must outlive it. This can block for as long as
    // the remaining joins and leaves take.
    m_queue->waitForDone();
}

bool PhoneWifi::sameNetwork(const QString& a, const QString& b) {
    const QStringList x = a.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    const QStringList y = b.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    return x.size() == 4 && y.size() == 4 && x.mid(0, 3) == y.mid(0, 3);
}

void PhoneWifi::join(QString ssid, QString passphrase, QString near, std::function<void(Joined)> done) {
    m_queue->start([this, ssid = std::move(ssid), passphrase = std::move(passphrase), near = std::move(near),
                    done = std::move(done)] {
        Joined joined = joinNow(ssid, passphrase, near);
        // Called from the worker thread, this queues `done` for the application's event loop. It
        // holds copies and not `this`, so it may still run after the PhoneWifi is gone.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [done, joined] { done(joined); });
    });
}

void PhoneWifi::leave(QString near, std::optional<QString> forget, std::function<void(std::optional<QString>)> done) {
    m_queue->start([this, near = std::move(near), forget = std::move(forget), done = std::move(done)] {
        std::optional<QString> address = leaveNow(near, forget);
        QMetaObject::invokeMethod(QCoreApplication::instance(), [done, address] { done(address); });
    });
}

QList<int> PhoneWifi::channels() const {
    const std::optional<WifiControl::Interface> wifi = m_control->defaultWifi();
    return wifi ? fiveGhzChannels(m_control->frequencies(*wifi)) : QList<int>{};
}

PhoneWifi::Joined PhoneWifi::joinNow(const QString& ssid, const QString& passphrase, const QString& near) {
    const std::optional<WifiControl::Interface> wifi = m_control->defaultWifi();
    if (!wifi || wifi->name.isEmpty())
        return {std::nullopt, QStringLiteral("no Wi-Fi")};
    if (!wifi->powered)
        return {std::nullopt, QStringLiteral("Wi-Fi is off")};
    // Already on the phone's network, so neither a scan nor a join is needed.
    if (const auto address = m_control->ipv4(*wifi); address && sameNetwork(*address, near))
        return {address, std::nullopt};

    bool joined = false;
    // Only a network not yet in sight is tried again; a refused join returns at once. Six tries
    // have five pauses between them, 7.5 seconds plus the time of the calls.
    for (int attempt = 1; attempt <= kAttempts && !joined; ++attempt) {
        if (attempt > 1)
            m_sleep(kAttemptPause);
        if (!m_control->scanFor(*wifi, ssid)) {
            m_log(QStringLiteral("VelkDirect: %1 not seen yet (try %2)").arg(ssid).arg(attempt));
            continue;
        }
        if (const std::optional<QString> failure = m_control->join(*wifi, ssid, passphrase)) {
            m_log(QStringLiteral("VelkDirect: NetworkManager said ") + *failure);
            const QString reason = failure->trimmed();
            return {std::nullopt, reason.isEmpty() ? QStringLiteral("could not join") : reason};
        }
        joined = true;
    }
    if (!joined)
        return {std::nullopt, QStringLiteral("the phone's network never showed up here")};

    // An accepted join has no address yet, and the former network's may still show, so the address
    // must match `near`. 150 polls with 149 pauses wait about 14.9 seconds, plus call time.
    for (int poll = 1; poll <= kJoinPolls; ++poll) {
        if (const auto address = m_control->ipv4(*wifi); address && !address->isEmpty() && sameNetwork(*address, near)) {
            m_log(QStringLiteral("VelkDirect: on %1 as %2").arg(ssid, *address));
            return {address, std::nullopt};
        }
        if (poll < kJoinPolls)
            m_sleep(kPollPause);
    }
    return {std::nullopt, QStringLiteral("no address on the phone's network")};
}

std::optional<QString> PhoneWifi::leaveNow(const QString& near, const std::optional<QString>& forget) {
    const std::optional<WifiControl::Interface> wifi = m_control->defaultWifi();
    if (!wifi || wifi->name.isEmpty())
        return std::nullopt;
    // The saved network is removed before the disconnect, so it is no longer there to return to.
    if (forget && !forget->isEmpty()) {
        m_control->forget(*forget);
        m_log(QStringLiteral("VelkDirect: forget ") + *forget);
    }
    // A computer already on another network is not disconnected from it.
    if (const auto address = m_control->ipv4(*wifi); address && sameNetwork(*address, near))
        m_control->disconnect(*wifi);
    // Waits for an address outside the phone's network, about 29.9 seconds of pauses at most. If
    // the computer is already elsewhere, the first poll answers without a pause; an empty result
    // means only that no such address was seen.
    for (int poll = 1; poll <= kLeavePolls; ++poll) {
        if (const auto address = m_control->ipv4(*wifi); address && !address->isEmpty() && !sameNetwork(*address, near)) {
            m_log(QStringLiteral("VelkDirect: back on Wi-Fi as ") + *address);
            return address;
        }
        if (poll < kLeavePolls)
            m_sleep(kPollPause);
    }
    return std::nullopt;
}

} // namespace parvolan
