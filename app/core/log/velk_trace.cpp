#include "app/core/log/velk_trace.h"

#include "app/core/host/platform_channels.h"

#include <QDebug>

namespace parvolan {

void velkTrace(const QString& tag, const QString& message) {
    const QString line = QLatin1Char('[') + tag + QStringLiteral("] ") + message;
    qDebug().noquote() << line;
    // The answer is not read; a host without a handler simply drops the line.
    PlatformChannels::method(QStringLiteral("parvolan/audio"))
        .invokeMethodDetached(QStringLiteral("trace"), line);
}

} // namespace parvolan
