/*
 * Answers "/commands": a GET hands a browser its pending commands, a POST acknowledges one. The
 * route holds the shared DesktopCommands rather than this object, so a call in progress keeps it
 * alive. answer tests address and method, then polls or passes on to acknowledge; a
 * DesktopCommandError from either ends in the same 400 reply. Both name the browser by its client
 * value and its peer address.
 */
#include "app/services/file_server/web_desktop_commands_feature.h"

#include "app/core/http/http_message.h"
#include "app/services/file_server/web_reply.h"
#include "app/services/file_server/web_request.h"

#include <QJsonDocument>
#include <QUrlQuery>

namespace parvolan {

namespace {

const QByteArray kInvalidSession = "Invalid desktop session";

} // namespace

WebDesktopCommandsFeature::WebDesktopCommandsFeature(DesktopCommandsOptions options)
    : m_commands(std::make_shared<DesktopCommands>(std::move(options))) {}

QList<WebRouteRow> WebDesktopCommandsFeature::routes() {
    return {{webRule(QStringLiteral("/commands")),
             [commands = m_commands](WebCall call) { return answer(commands, call); }}};
}

Task<void> WebDesktopCommandsFeature::serverStopped() {
    m_commands->clear();
    co_return;
}

void WebDesktopCommandsFeature::browsersDropped(const QString& address) {
    m_commands->disconnect(address);
}

Task<void> WebDesktopCommandsFeature::answer(std::shared_ptr<DesktopCommands> commands, WebCall call) {
    http::Request& request = *call.request;
    const QByteArray method = request.method();
    if (request.peerAddress().isNull() || (method != "GET" && method != "POST")) {
        co_await sendWebText(*call.response, 403, "Desktop connection required");
        co_return;
    }
    const QString address = request.peerAddress().toString();
    const QString client = request.query().queryItemValue(QStringLiteral("client"), QUrl::FullyDecoded);
    if (method == "POST") {
        co_await acknowledge(commands, call, client, address);
        co_return;
    }
    QJsonArray pending;
    // Kept apart from pending, because an empty list is also a good answer.
    bool polled = false;
    try {
        pending = commands->poll(client, address);
        polled = true;
    } catch (const DesktopCommandError&) {
        // answered below: no await inside a handler
    }
    if (!polled) {
        co_await sendWebText(*call.response, 400, kInvalidSession);
        co_return;
    }
    const QJsonObject body{{QStringLiteral("commands"), pending}};
    // Each poll must reach the server; a stored reply would repeat old commands or hide new ones.
    const WebHeaders headers{{"Cache-Control", "no-store"}};
    co_await sendWebJson(*call.response, 200, body, headers);
}

Task<void> WebDesktopCommandsFeature::acknowledge(std::shared_ptr<DesktopCommands> commands, WebCall call,
                                                  QString client, QString address) {
    const WebJsonRead body = co_await readWebJsonObject(*call.request, kBodyLimit);
    if (body.fault == WebJsonFault::tooLarge) {
        co_await sendWebText(*call.response, 400, "Request too large");
        co_return;
    }
    const QJsonValue requestId = body.object.value(QStringLiteral("requestId"));
    bool answered = false;
    // Any other fault of the body, or a requestId that is not a string, leaves answered false and
    // gets the 400 below.
    if (!body.fault && requestId.isString()) {
        // Only the JSON value true counts: a missing member, 1 or "true" is passed on as not
        // ready, not refused.
        const bool ready = body.object.value(QStringLiteral("ready")) == QJsonValue(true);
        try {
            commands->acknowledge(client, address, requestId.toString(), ready);
            answered = true;
        } catch (const DesktopCommandError&) {
            // answered below
        }
    }
    // Replies wait until the handler is left, since co_await is not allowed inside a catch block.
    if (!answered) {
        co_await sendWebText(*call.response, 400, kInvalidSession);
        co_return;
    }
    co_await call.response->send(200, "application/json", "{}");
}

} // namespace parvolan
