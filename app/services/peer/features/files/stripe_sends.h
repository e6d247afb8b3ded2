#pragma once

#include <QHash>
#include <QString>

#include <chrono>
#include <memory>

class QTimer;

namespace parvolan {

class TransferCenter;

// The ranged reads a device makes of one file under one stripe id, counted as one send in the
// transfer list: the record opens with the first read, grows with every read's bytes, and ends
// done once all bytes went out, or stopped when no read came back within the grace period after
// the last one closed. A read whose connection broke is no end of the send: the other device
// fetches the rest of that piece over another lane.
struct StripeSendsOptions {
    std::chrono::milliseconds grace{30'000};
};

class StripeSends {
public:
    using Options = StripeSendsOptions;

    explicit StripeSends(TransferCenter* transfers, Options options = {});
    ~StripeSends();
    StripeSends(const StripeSends&) = delete;
    StripeSends& operator=(const StripeSends&) = delete;

    // A read of the stripe `key` (the caller's token and the stripe id) begins.
    void opened(const QString& key, const QString& device, const QString& name, qint64 total);
    // A read of the stripe delivered `bytes` more.
    void moved(const QString& key, qint64 bytes);
    // A read of the stripe ended, whole or broken off.
    void closed(const QString& key);
    // Stripes still followed (tests).
    int count() const { return int(m_stripes.size()); }

private:
    struct Stripe;
    void stop(const QString& key);
    void forget(const QString& key, const Stripe* which);
    void wait(const QString& key, std::chrono::milliseconds delay, bool stopAfter);

    TransferCenter* m_transfers;
    Options m_options;
    QHash<QString, std::shared_ptr<Stripe>> m_stripes;
};

} // namespace parvolan
