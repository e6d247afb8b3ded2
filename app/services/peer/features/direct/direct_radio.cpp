#include "app/services/peer/features/direct/direct_radio.h"

#include "app/core/host/platform_channels.h"

#include <QVariantMap>

namespace parvolan {

namespace {

// A yes only when the host answered true: no answer counts as no, and so does a failure when
// `failureIsNo`; otherwise the failure is the caller's.
Task<bool> askYes(toolkit::MethodChannel channel, QString method, QVariant arguments, bool failureIsNo) {
    QVariant answer;
    try {
        answer = co_await channel.call(std::move(method), std::move(arguments));
    } catch (...) {
        if (!failureIsNo)
            throw;
        co_return false;
    }
    co_return answer.typeId() == QMetaType::Bool && answer.toBool();
}

} // namespace

NativeDirectRadio::NativeDirectRadio()
    : m_channel(PlatformChannels::method(kChannel)) {}

NativeDirectRadio::NativeDirectRadio(toolkit::MethodChannel channel)
    : m_channel(std::move(channel)) {}

Task<bool> NativeDirectRadio::keepsInternet() {
    return askYes(m_channel, QStringLiteral("directKeepsInternet"), QVariant(), true);
}

Task<bool> NativeDirectRadio::mayJoin() {
    // A host that could not say is not a "no" from the user: the move fails with its reason.
    return askYes(m_channel, QStringLiteral("directMayJoin"), QVariantMap{{QStringLiteral("ask"), true}}, false);
}

Task<QList<int>> NativeDirectRadio::channels() {
    const toolkit::MethodChannel channel = m_channel;
    const QVariant answer = co_await channel.call(QStringLiteral("directChannels"));
    QList<int> frequencies;
    for (const QVariant& value : answer.toList()) {
        bool number = false;
        const int mhz = value.toInt(&number);
        // Only whole numbers count; anything else the host might send says nothing of a band.
        if (number && value.typeId() != QMetaType::QString && mhz > 0)
            frequencies.append(mhz);
    }
    co_return frequencies;
}

Task<QString> NativeDirectRadio::join(QString ssid, QString passphrase, QString host) {
    const toolkit::MethodChannel channel = m_channel;
    const QVariantMap arguments{{QStringLiteral("ssid"), ssid},
                                {QStringLiteral("passphrase"), passphrase},
                                {QStringLiteral("host"), host}};
    const QVariant answer = co_await channel.call(QStringLiteral("directJoin"), arguments);
    const QVariant address = answer.toMap().value(QStringLiteral("host"));
    if (address.typeId() != QMetaType::QString || address.toString().isEmpty())
        throw DirectFailed(QStringLiteral("no address on that network"));
    co_return address.toString();
}

Task<void> NativeDirectRadio::leave(QString host, std::optional<QString> ssid) {
    const toolkit::MethodChannel channel = m_channel;
    QVariantMap arguments{{QStringLiteral("host"), host}};
    if (ssid)
        arguments.insert(QStringLiteral("ssid"), *ssid);
    co_await channel.call(QStringLiteral("directLeave"), arguments);
}

} // namespace parvolan
