/*
 * Turns desktop alerts into argument maps and sends them to the host without waiting for an
 * answer.
 */
#include "app/platform/host_alerts_channel.h"

#include "app/core/host/platform_channels.h"

#include <QVariantList>
#include <QVariantMap>

namespace parvolan {

void HostAlertsChannel::show(const DesktopAlert& alert) {
    QVariantList actions;
    // The list keeps the order of the alert's actions, and an alert without actions still sends an
    // empty list.
    for (const DesktopAlert::Action& action : alert.actions)
        actions.append(QVariantMap{{QStringLiteral("id"), action.id}, {QStringLiteral("label"), action.label}});
    QVariantMap arguments{{QStringLiteral("id"), alert.id},
                          {QStringLiteral("title"), alert.title},
                          {QStringLiteral("body"), alert.body},
                          {QStringLiteral("actions"), actions},
                          {QStringLiteral("payload"), alert.payload},
                          {QStringLiteral("urgent"), alert.urgent}};
    // The "reply" and "picture" keys are left out when the alert has none, so the host must test
    // for their presence rather than for an empty value.
    if (alert.reply)
        arguments.insert(QStringLiteral("reply"), QVariantMap{{QStringLiteral("action"), alert.reply->action},
                                                              {QStringLiteral("hint"), alert.reply->hint}});
    if (!alert.picture.isEmpty())
        arguments.insert(QStringLiteral("picture"), alert.picture);
    PlatformChannels::method(kChannel).invokeMethodDetached(QStringLiteral("show"), arguments);
}

// The id must be the one the alert was shown with, since nothing else in the message names the
// alert.
void HostAlertsChannel::close(int id) {
    PlatformChannels::method(kChannel).invokeMethodDetached(QStringLiteral("close"),
                                                            QVariantMap{{QStringLiteral("id"), id}});
}

} // namespace parvolan
