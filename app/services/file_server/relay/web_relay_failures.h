#pragma once

// What a relayed request answers when it fails, and the checks of what a browser sends before
// anything goes to the device.

#include "app/services/file_server/web_reply.h"

#include <QJsonObject>
#include <QString>
#include <QUrlQuery>

#include <exception>
#include <optional>
#include <stdexcept>

namespace parvolan {

// "Content-Type: application/json" comes with the body; relayed answers are never kept.
extern const WebHeaders kRelayJsonHeaders;

// A browser's request that cannot be read: a body that is not a JSON object or is too long.
class WebRelayBadRequest : public std::runtime_error {
public:
    WebRelayBadRequest() : std::runtime_error("Invalid request") {}
};

// {"error": message}
QJsonObject webRelayError(const QString& message);

struct WebRelayRefusal {
    int status = 0;
    QJsonObject body;
};

// The answer for a failure of a relayed request to the device `deviceName`; nothing for one that
// belongs to the server's own error handling.
std::optional<WebRelayRefusal> webRelayRefusal(std::exception_ptr failure, const QString& deviceName);

// The "path" of a relayed request: present (or "/" when `defaultsToTop`), beginning with "/" and
// without NUL; every other check is the device's. Throws FileSystemException "Invalid path".
QString relayedPath(const QUrlQuery& query, bool defaultsToTop);

} // namespace parvolan
