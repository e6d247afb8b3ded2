/*
 * Turns the failure of a relayed request into an HTTP status with a JSON error body, and checks
 * the path a browser sends. webRelayRefusal rethrows the exception it is handed and lets the catch
 * clauses pick the answer, so a failure caught elsewhere can be mapped afterwards. A path that
 * relayedPath refuses travels as a FileSystemException, which that same mapping answers with 400.
 */
#include "app/services/file_server/relay/web_relay_failures.h"

#include "app/core/fs/file_system_exception.h"
#include "app/core/http/http_message.h"
#include "app/services/files/disk_room.h"
#include "app/services/peer/common/peer_errors.h"


namespace parvolan {

const WebHeaders kRelayJsonHeaders = {{"Cache-Control", "no-store"}};

QJsonObject webRelayError(const QString& message) {
    return {{QStringLiteral("error"), message}};
}

// `failure` must hold an exception, since rethrowing a null pointer is undefined.
std::optional<WebRelayRefusal> webRelayRefusal(std::exception_ptr failure, const QString& deviceName) {
    const QString silent = QStringLiteral("%1 did not answer").arg(deviceName);
    try {
        std::rethrow_exception(failure);
    } catch (const PeerAccessException&) {
        return WebRelayRefusal{404, webRelayError(QStringLiteral("That device is not connected"))};
    } catch (const PeerRequestException& e) {
        // The device's owner has not yet said, or said no, whether this browser may look.
        if (e.reason() == PeerRequestException::Reason::browserWaiting ||
            e.reason() == PeerRequestException::Reason::browserDenied)
            return WebRelayRefusal{403, {{QStringLiteral("error"), e.message()}, {QStringLiteral("device"), deviceName}}};
        // Only an error status is passed on, so a failure never looks like a success or a
        // redirect: 404 stays 404, while 0 or 302 becomes 502.
        const int status = e.status() >= 400 && e.status() <= 599 ? e.status() : 502;
        return WebRelayRefusal{status, webRelayError(e.message())};
    } catch (const FileSystemException& e) {
        return WebRelayRefusal{400, webRelayError(e.message())};
    } catch (const NoDiskRoom& e) {
        return WebRelayRefusal{507, webRelayError(QString::fromStdString(e.what()))};
    } catch (const WebRelayBadRequest&) {
        return WebRelayRefusal{400, webRelayError(QStringLiteral("Invalid request"))};
    } catch (const PeerNetworkException& e) {
        return WebRelayRefusal{e.kind() == PeerNetworkException::Kind::timeout ? 504 : 502, webRelayError(silent)};
    } catch (const http::BodyTimeout&) {
        return WebRelayRefusal{504, webRelayError(silent)};
    } catch (const PeerFormatException&) {
        // An answer of the device this computer cannot read.
        return WebRelayRefusal{502, webRelayError(silent)};
    } catch (...) {
    }
    return std::nullopt;
}

QString relayedPath(const QUrlQuery& query, bool defaultsToTop) {
    const QString key = QStringLiteral("path");
    // The default covers a missing key only; "path=" is present but empty and is refused below
    // even when `defaultsToTop` is set.
    if (!query.hasQueryItem(key) && defaultsToTop)
        return QStringLiteral("/");
    // Decoded before the checks, so they judge the same text that is returned.
    const QString path = query.queryItemValue(key, QUrl::FullyDecoded);
    if (!query.hasQueryItem(key) || !path.startsWith(u'/') || path.contains(QChar(0)))
        throw FileSystemException(QStringLiteral("Invalid path"));
    return path;
}

} // namespace parvolan
