#pragma once

#include "app/core/async/task.h"
#include "toolkit/method_channel.h"

#include <QList>
#include <QString>

#include <optional>
#include <stdexcept>

namespace parvolan {

// A move onto or off a phone's network that did not work out, with its reason: a word the
// link decides on ("internet", "location", "permission", "hotspot") or a sentence.
class DirectFailed : public std::runtime_error {
public:
    explicit DirectFailed(const QString& reason)
        : std::runtime_error(reason.toStdString()), m_reason(reason) {}
    const QString& reason() const { return m_reason; }

private:
    QString m_reason;
};

// The computer's Wi-Fi as the direct link needs it.
class DirectRadio {
public:
    virtual ~DirectRadio() = default;
    // Whether the computer still reaches the internet once its Wi-Fi joined a phone's network.
    virtual Task<bool> keepsInternet() = 0;
    // Whether the computer may see and join Wi-Fi networks.
    virtual Task<bool> mayJoin() = 0;
    // The frequencies (MHz) the computer's Wi-Fi can use; throws when it cannot tell.
    virtual Task<QList<int>> channels() = 0;
    // Joins the network; the computer's address on it. Throws DirectFailed or the host's failure.
    virtual Task<QString> join(QString ssid, QString passphrase, QString host) = 0;
    // Leaves the phone's network (`host` its address there, or empty) for the usual one.
    virtual Task<void> leave(QString host, std::optional<QString> ssid) = 0;
};

// The host's Wi-Fi operations on its background-service channel.
class NativeDirectRadio : public DirectRadio {
public:
    static inline const QString kChannel = QStringLiteral("parvolan_background_service");

    // Without a channel: the one of the installed host.
    NativeDirectRadio();
    explicit NativeDirectRadio(toolkit::MethodChannel channel);

    Task<bool> keepsInternet() override;
    Task<bool> mayJoin() override;
    Task<QList<int>> channels() override;
    Task<QString> join(QString ssid, QString passphrase, QString host) override;
    Task<void> leave(QString host, std::optional<QString> ssid) override;

private:
    toolkit::MethodChannel m_channel;
};

} // namespace parvolan
