/*
 * Sums the bytes of all reads that share a key into one transfer record. A read calls opened, then
 * moved as bytes go out, then closed; the last close either marks the record done or starts a
 * grace timer that stops it. A finished stripe also lingers for the grace period before it is
 * dropped from the map.
 */
#include "app/services/peer/features/files/stripe_sends.h"

#include "app/services/transfers/transfer_center.h"

#include <QTimer>

namespace parvolan {

struct StripeSends::Stripe {
    QString record; // the transfer record's id; empty without a transfer list
    qint64 total = 0;
    qint64 moved = 0;
    // Reads now running; the timer is only started once this is back to zero.
    int open = 0;
    bool ended = false;
    std::unique_ptr<QTimer> timer;
};

StripeSends::StripeSends(TransferCenter* transfers, Options options)
    : m_transfers(transfers)
    , m_options(options) {}

StripeSends::~StripeSends() = default;

void StripeSends::opened(const QString& key, const QString& device, const QString& name, qint64 total) {
    // A reference into the map: an unknown key gets a null entry here, which the first read fills.
    std::shared_ptr<Stripe>& stripe = m_stripes[key];
    if (!stripe) {
        stripe = std::make_shared<Stripe>();
        stripe->total = total;
        if (m_transfers)
            stripe->record = m_transfers->begin(name, device, VelkTransferDirection::sent, total);
    }
    ++stripe->open;
    // A read that returns within the grace period cancels the pending stop or removal.
    stripe->timer.reset();
}

void StripeSends::moved(const QString& key, qint64 bytes) {
    const std::shared_ptr<Stripe> stripe = m_stripes.value(key);
    if (!stripe)
        return;
    stripe->moved += bytes;
    if (!stripe->ended && m_transfers && !stripe->record.isEmpty())
        m_transfers->update(stripe->record, std::min(stripe->moved, stripe->total), stripe->total);
}

void StripeSends::closed(const QString& key) {
    const std::shared_ptr<Stripe> stripe = m_stripes.value(key);
    if (!stripe)
        return;
    --stripe->open;
    if (stripe->ended) {
        // Reopening an ended stripe dropped its timer, so the last late read has to remove the
        // entry itself.
        if (stripe->open <= 0)
            forget(key, stripe.get());
        return;
    }
    if (stripe->open > 0)
        return;
    // With a total of 100, reads of 60 and 40 finish it at the second close; a total of 0 is done
    // at the first.
    if (stripe->moved >= stripe->total) {
        stripe->ended = true;
        if (m_transfers && !stripe->record.isEmpty())
            m_transfers->update(stripe->record, stripe->total, stripe->total, VelkTransferState::done);
        // A late read of the same stripe still finds it ended and starts no second record.
        wait(key, m_options.grace, false);
        return;
    }
    // The other device may come back for the rest (a lane that broke goes on from where it was).
    wait(key, m_options.grace, true);
}

void StripeSends::stop(const QString& key) {
    const std::shared_ptr<Stripe> stripe = m_stripes.value(key);
    if (!stripe)
        return;
    stripe->timer.reset();
    if (stripe->ended)
        return;
    // Set before the update, so later bytes or closes cannot change the final state.
    stripe->ended = true;
    if (m_transfers && !stripe->record.isEmpty())
        m_transfers->update(stripe->record, std::min(stripe->moved, stripe->total), stripe->total,
                            VelkTransferState::stopped);
}

void StripeSends::forget(const QString& key, const Stripe* which) {
    const auto found = m_stripes.constFind(key);
    // Compares identity as well as key, so a newer stripe under the same key is left alone.
    if (found != m_stripes.constEnd() && found->get() == which)
        m_stripes.erase(found);
}

void StripeSends::wait(const QString& key, std::chrono::milliseconds delay, bool stopAfter) {
    const std::shared_ptr<Stripe> stripe = m_stripes.value(key);
    stripe->timer = std::make_unique<QTimer>();
    stripe->timer->setSingleShot(true);
    const Stripe* which = stripe.get();
    // The stripe owns the timer, so destroying this object also ends the callback that holds its
    // raw pointer.
    QObject::connect(stripe->timer.get(), &QTimer::timeout, stripe->timer.get(), [this, key, which, stopAfter] {
        const std::shared_ptr<Stripe> held = m_stripes.value(key);
        if (held.get() != which)
            return;
        // The timer is inside its own signal: it goes once the signal has returned.
        held->timer.release()->deleteLater();
        if (stopAfter)
            stop(key);
        forget(key, which);
    });
    stripe->timer->start(delay);
}

} // namespace parvolan
