// The gate's check of one request and the three routes it serves itself under "/_velk/".

#include "app/services/file_server/web/web_pages.h"
#include "app/services/file_server/web_access.h"
#include "app/services/file_server/web_request.h"

#include "app/core/http/http_message.h"
#include "app/core/log/logging_service.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace parvolan {

namespace {

const QString kWebAccessRoutesTag = QStringLiteral("WebAccess");

// Builds the JSON answers of the gate. The access word goes into its own header only when given,
// and each cookie gets a separate "set-cookie" header, because cookies cannot be joined into one.
// "no-store" keeps a verdict from being replayed after the owner changes it.
WebAnswer jsonAnswer(int status, const QJsonObject& body, const QByteArray& accessWord = {},
                     const QList<QByteArray>& cookies = {}) {
    WebAnswer answer;
    answer.status = status;
    answer.headers = {{"content-type", "application/json"}, {"cache-control", "no-store"}};
    if (!accessWord.isEmpty())
        answer.headers.append(QPair<QByteArray, QByteArray>("x-velk-access", accessWord));
    for (const QByteArray& cookie : cookies)
        answer.headers.append(QPair<QByteArray, QByteArray>("set-cookie", cookie));
    answer.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return answer;
}

WebAnswer approvalRequired() {
    return jsonAnswer(401, {{QStringLiteral("error"), QStringLiteral("approval-required")}}, "approval-required");
}

WebAnswer viewOnly() {
    return jsonAnswer(403,
                      {{QStringLiteral("success"), false},
                       {QStringLiteral("error"), QStringLiteral("This browser can only view files")},
                       {QStringLiteral("code"), QStringLiteral("view-only")}},
                      "view-only");
}

// check lets these paths through before it looks at blocks or cookies, so even a blocked browser
// can load them. Whatever is added here is open to everyone who reaches the server by a valid
// host.
bool isOpenAsset(const QString& path) {
    return path == u"/logo" || path == u"/favicon.ico" || path.startsWith(u"/fonts/");
}

// The origin of a Referer, or nothing when it is no URL with a scheme and host.
std::optional<QString> originOfReferer(const QByteArray& referer) {
    const QUrl url(QString::fromLatin1(referer), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return std::nullopt;
    QString origin = url.scheme() + QStringLiteral("://") + url.host();
    if (url.port() >= 0)
        origin += u':' + QString::number(url.port());
    return origin;
}

// Origin decides when it is sent, Referer only in its absence, and a request with neither header
// counts as same-origin. A header that is present but yields no origin refuses, and so does a
// missing Host.
bool sameOrigin(const http::Request& request) {
    std::optional<QString> origin;
    if (request.hasHeader("origin"))
        origin = QString::fromLatin1(request.header("origin")).trimmed();
    else if (request.hasHeader("referer"))
        origin = originOfReferer(request.header("referer"));
    else
        return true;
    if (!origin || origin->isEmpty() || !request.hasHeader("host"))
        return false;
    const QString host = QString::fromLatin1(request.header("host")).trimmed();
    return *origin == QStringLiteral("http://") + host || *origin == QStringLiteral("https://") + host;
}

} // namespace

// The state word goes both into the header and into the page, so a script can read the verdict
// without parsing HTML. The status stays 200 unless the caller passes another, as blockedAnswer
// does with 403.
WebAnswer WebAccess::page(const QString& state, const QString& code, QList<QByteArray> cookies, int retry,
                          int status) const {
    WebAnswer answer;
    answer.status = status;
    answer.headers = {{"content-type", "text/html; charset=utf-8"}, {"cache-control", "no-store"},
                      {"x-velk-access", state.toLatin1()}};
    for (const QByteArray& cookie : cookies)
        answer.headers.append(QPair<QByteArray, QByteArray>("set-cookie", cookie));
    answer.body = WebPages::waitingPage(state, code, retry, deviceName);
    return answer;
}

WebAnswer WebAccess::blockedAnswer(bool isPage) const {
    if (isPage)
        return page(QStringLiteral("blocked"), {}, {}, 0, 403);
    return jsonAnswer(403, {{QStringLiteral("error"), QStringLiteral("blocked")}}, "blocked");
}

// Runs a request through the gate in a fixed order: host, the gate's own routes, open files,
// whole-address blocks, the token, address blocks, and last a new ask. The first step that decides
// ends it. Path and agent are taken by value because the coroutine can suspend in claimRoute; the
// request is a reference and must outlive the task.
Task<WebAccessResult> WebAccess::check(http::Request& request, std::optional<QString> ip, QString path,
                                       QString userAgent) {
    const std::optional<QString> host =
        request.hasHeader("host") ? std::optional<QString>(QString::fromLatin1(request.header("host"))) : std::nullopt;
    // Comes before everything else, so a page reached under a foreign host name can neither raise
    // an ask nor claim a ticket.
    if (!webHostIsThisDevice(host, ownHostNames)) {
        WebAnswer wrongHost;
        wrongHost.status = 421;
        wrongHost.headers = {{"content-type", "text/plain; charset=utf-8"}, {"cache-control", "no-store"}};
        wrongHost.body = "Parvolan opens only by this device's address. Use the address Parvolan shows.";
        co_return WebAccessResult{wrongHost, std::nullopt};
    }
    sweepNow(false);
    const QString address = ip.value_or(QStringLiteral("unknown"));
    const QString agent = !userAgent.isEmpty() ? userAgent : QString::fromUtf8(request.header("user-agent"));
    const QByteArray method = request.method();
    // Every path under this prefix is answered here, unknown ones with 404, so none reaches the
    // router. The routes make their own block checks, since this branch runs ahead of the ones
    // below.
    if (path.startsWith(u"/_velk/")) {
        if (path == u"/_velk/state")
            co_return WebAccessResult{stateRoute(request, address), std::nullopt};
        if (path == u"/_velk/access")
            co_return WebAccessResult{accessRoute(request, address), std::nullopt};
        if (path == u"/_velk/claim" && method == "POST") {
            WebAnswer claimed = co_await claimRoute(request, address, agent);
            co_return WebAccessResult{std::move(claimed), std::nullopt};
        }
        WebAnswer answer;
        // A claim by any method but POST gets the page that performs the claim. Its "no-referrer"
        // policy keeps the page's own address out of later requests.
        if (path == u"/_velk/claim") {
            answer.headers = {{"content-type", "text/html; charset=utf-8"}, {"cache-control", "no-store"},
                              {"referrer-policy", "no-referrer"}};
            answer.body = WebPages::claimPage();
        } else {
            answer.status = 404;
            answer.headers = {{"content-type", "text/plain; charset=utf-8"}};
            answer.body = "Not Found";
        }
        co_return WebAccessResult{answer, std::nullopt};
    }
    if (isOpenAsset(path))
        co_return WebAccessResult{};
    // Decides the form of a refusal and whether an ask may start. A GET of "/" or "/desktop"
    // counts whatever it accepts; elsewhere the Accept header has to name text/html.
    const bool isPage = (method == "GET" && (path == u"/" || path == u"/desktop")) ||
                        request.header("accept").contains("text/html");
    if (wholeAddressBlocked(address))
        co_return WebAccessResult{blockedAnswer(isPage), std::nullopt};
    const auto cookies = webaccess::parseCookies(request.header("cookie"));
    const QString token = cookies.value(QStringLiteral("parvolan_web"));
    if (webaccess::isTokenText(token)) {
        const QString h = webaccess::sha256Hex(token);
        // The block on a token is tested before the allowed list, so a hash found in both is
        // refused.
        if (m_blockedByHash.contains(h))
            co_return WebAccessResult{blockedAnswer(isPage), std::nullopt};
        if (m_allowedByHash.contains(h)) {
            touch(m_allowedByHash.value(h), address);
            // Read again after touch, so that the browser handed to the router includes whatever
            // touch stored.
            const AllowedBrowser browser = m_allowedByHash.value(h);
            if (browser.permission == WebPermission::view && m_options.needsEdit && m_options.needsEdit(method, path))
                co_return WebAccessResult{viewOnly(), std::nullopt};
            co_return WebAccessResult{std::nullopt, browser};
        }
        // A revoked token gets its own "disconnected" answer instead of starting a new ask. The
        // cookie is not cleared here; stateRoute does that, and afterwards the browser can ask
        // again.
        const bool revoked = std::any_of(m_revokedAt.begin(), m_revokedAt.end(), [&](const auto& e) { return e.first == h; });
        if (revoked && !m_blockedAddresses.contains(address)) {
            co_return WebAccessResult{isPage ? page(QStringLiteral("disconnected"), {}, {}, 0) : approvalRequired(),
                                      std::nullopt};
        }
    }
    // Stands after the token check on purpose: a browser that is already allowed still enters from
    // a blocked address, while strangers there are refused. Only wholeAddressBlocked stops both.
    if (m_blockedAddresses.contains(address))
        co_return WebAccessResult{blockedAnswer(isPage), std::nullopt};
    // Images, scripts and API calls never raise an ask; otherwise one page load could put several
    // questions to the owner.
    if (!isPage)
        co_return WebAccessResult{approvalRequired(), std::nullopt};
    co_return WebAccessResult{waiting(address, agent, cookies.value(QStringLiteral("parvolan_ask"))), std::nullopt};
}

// Gives a page request without a valid token its waiting page and, if the limits permit, queues an
// ask for the owner. Later visits with the ask cookie show the state of that same ask.
WebAnswer WebAccess::waiting(const QString& address, const QString& agent, const QString& askCookie) {
    // Looked up before any limit, so reloading the page shows the same code again and neither adds
    // an ask nor counts against the address.
    if (webaccess::isAskCookie(askCookie) && m_askByCookie.contains(askCookie)) {
        const Ask& ask = m_askByCookie[askCookie];
        switch (ask.state) {
        case AskState::pending: return page(QStringLiteral("pending"), ask.shown.code, {}, 0);
        case AskState::allowed: return page(QStringLiteral("allowed"), {}, {}, 0);
        case AskState::denied: return page(QStringLiteral("denied"), {}, {}, retryIn(address));
        }
    }
    // After a denial the address has to wait, even if the browser threw its ask cookie away.
    if (const int wait = retryIn(address); wait > 0)
        return page(QStringLiteral("denied"), {}, {}, wait);
    const qsizetype fromHere = std::count_if(m_askQueue.begin(), m_askQueue.end(),
                                             [&](const QString& c) { return m_askByCookie.value(c).shown.ip == address; });
    // The order matters, because the last two calls remove someone else's ask. They run only when
    // the queue holds 16, this address has none in it and it was not crowded out itself. An
    // address with one pending ask may add a second while there is room, but gets "busy" once the
    // queue is full.
    if (crowdedOut(address) || fromHere >= kPendingAsksPerAddress ||
        (m_askQueue.size() >= kPendingAsks && (fromHere > 0 || !(makeRoom() || crowdOutOldest()))))
        return page(QStringLiteral("busy"), {}, {}, 0);
    Ask ask;
    ask.shown.id = webaccess::randomHex(8);
    ask.shown.browser = webBrowserName(agent);
    ask.shown.os = webOsName(agent);
    ask.shown.ip = address;
    ask.shown.code = newCode();
    ask.shown.expiresAt = now().addSecs(kAskSeconds);
    ask.cookieId = webaccess::randomHex(16);
    // Map and queue are filled together: the map finds the ask by cookie, the queue keeps the
    // order for the owner. Whatever removes a pending ask has to update both.
    m_askByCookie.insert(ask.cookieId, ask);
    m_askQueue.append(ask.cookieId);
    LoggingService::info(QStringLiteral("A browser asks to enter: ") + ask.shown.toString(),
                         kWebAccessRoutesTag);
    notifyChanged();
    return page(QStringLiteral("pending"), ask.shown.code, {webaccess::askCookie(ask.cookieId)}, 0);
}

// A full queue takes a browser from an address with none in it: the newest ask of the address
// that holds the most makes way, so a few addresses cannot keep every other browser out.
bool WebAccess::makeRoom() {
    QHash<QString, int> perAddress;
    for (const QString& cookie : std::as_const(m_askQueue))
        ++perAddress[m_askByCookie.value(cookie).shown.ip];
    const auto most = std::max_element(perAddress.cbegin(), perAddress.cend());
    // With at most one ask per address nobody holds more than a fair share, and crowdOutOldest
    // takes over. With 16 asks, two from one address and one each from 14 others, the address with
    // two gives one up.
    if (most == perAddress.cend() || *most < 2)
        return false;
    const QString crowded = most.key();
    // Searching from the end finds the newest ask. As this address holds at least two, the one
    // removed is never the head of the queue, so the owner's current question stays.
    for (qsizetype i = m_askQueue.size() - 1; i >= 0; --i) {
        const QString cookie = m_askQueue.at(i);
        const Ask dropped = m_askByCookie.value(cookie);
        if (dropped.shown.ip != crowded)
            continue;
        m_askQueue.removeAt(i);
        m_askByCookie.remove(cookie);
        emit askClosed(dropped.shown.id);
        return true;
    }
    return false;
}

// A queue full of one ask per address still takes a browser from a new one: the oldest ask
// behind the owner's current question makes way, and its address may not ask again for an
// ask's life. Sixteen addresses can then fill the queue once, not keep it full: every new
// browser they push out costs them an address for three minutes.
bool WebAccess::crowdOutOldest() {
    if (m_askQueue.size() < 2)
        return false;
    // Index 0 is the question the owner is looking at, so the next oldest goes. Its browser still
    // holds the ask cookie, and with no wait in force stateRoute tells it "expired".
    const QString cookie = m_askQueue.takeAt(1);
    const Ask dropped = m_askByCookie.take(cookie);
    m_crowdedOutUntil.insert(dropped.shown.ip, now().addSecs(kAskSeconds));
    emit askClosed(dropped.shown.id);
    return true;
}

// An entry is erased by the first query after its time has run out, so asking also tidies the map.
bool WebAccess::crowdedOut(const QString& address) {
    const auto found = m_crowdedOutUntil.constFind(address);
    if (found == m_crowdedOutUntil.cend())
        return false;
    if (now() < *found)
        return true;
    m_crowdedOutUntil.erase(found);
    return false;
}

// Tells the waiting page where its browser stands, and hands over the token once the owner has
// agreed. The status is 200 for every state, since the page reads the word in the body. The checks
// follow the order of check, so both give the same verdict on a token.
WebAnswer WebAccess::stateRoute(http::Request& request, const QString& address) {
    const auto state = [](const QString& word) { return QJsonObject{{QStringLiteral("state"), word}}; };
    if (wholeAddressBlocked(address))
        return jsonAnswer(200, state(QStringLiteral("blocked")));
    const auto cookies = webaccess::parseCookies(request.header("cookie"));
    const QString token = cookies.value(QStringLiteral("parvolan_web"));
    if (webaccess::isTokenText(token)) {
        const QString h = webaccess::sha256Hex(token);
        if (m_blockedByHash.contains(h))
            return jsonAnswer(200, state(QStringLiteral("blocked")));
        if (m_allowedByHash.contains(h))
            return jsonAnswer(200, state(QStringLiteral("allowed")));
        const bool revoked = std::any_of(m_revokedAt.begin(), m_revokedAt.end(), [&](const auto& e) { return e.first == h; });
        if (revoked && !m_blockedAddresses.contains(address))
            return jsonAnswer(200, state(QStringLiteral("disconnected")), {}, {webaccess::kClearTokenCookie});
    }
    const bool hasAskCookie = cookies.contains(QStringLiteral("parvolan_ask"));
    const QString cookieId = cookies.value(QStringLiteral("parvolan_ask"));
    const auto found = m_askByCookie.find(cookieId);
    const bool haveAsk = found != m_askByCookie.end();
    // An ask that waitsForPickup accepts gets past the address block, so that its browser can
    // still collect its answer.
    if (m_blockedAddresses.contains(address) && !(haveAsk && waitsForPickup(*found)))
        return jsonAnswer(200, state(QStringLiteral("blocked")));
    if (!haveAsk) {
        if (const int wait = retryIn(address); wait > 0)
            return jsonAnswer(200, {{QStringLiteral("state"), QStringLiteral("denied")}, {QStringLiteral("retryIn"), wait}});
        // A cookie without an ask means the ask has lapsed or was removed; no cookie means this
        // browser never asked, or asked too long ago.
        return jsonAnswer(200, state(hasAskCookie ? QStringLiteral("expired") : QStringLiteral("none")));
    }
    // Copied because the entry is erased below while its token and browser id are still needed.
    const Ask ask = *found;
    if (ask.state == AskState::pending)
        return jsonAnswer(200, {{QStringLiteral("state"), QStringLiteral("pending")}, {QStringLiteral("code"), ask.shown.code}});
    if (ask.state == AskState::denied) {
        return jsonAnswer(200, {{QStringLiteral("state"), QStringLiteral("denied")},
                                {QStringLiteral("retryIn"), retryIn(address)}});
    }
    // Removing the ask makes the pickup happen once: the plain token leaves with this answer, and
    // the records keep only its hash.
    m_askByCookie.erase(found);
    const auto browser = browserById(ask.browserId);
    // The browser may have been removed between approval and pickup; its token would open nothing,
    // so the page is told "expired".
    if (ask.token.isEmpty() || !browser)
        return jsonAnswer(200, state(QStringLiteral("expired")), {}, {webaccess::kClearAskCookie});
    // Saves only if the hash was still marked as unclaimed.
    if (m_unclaimed.remove(browser->h))
        save();
    scheduleSweep();
    return jsonAnswer(200, state(QStringLiteral("allowed")), {},
                      {webaccess::tokenCookie(ask.token), webaccess::kClearAskCookie});
}

WebAnswer WebAccess::accessRoute(http::Request& request, const QString& address) {
    if (wholeAddressBlocked(address))
        return blockedAnswer(false);
    const QString token = webaccess::parseCookies(request.header("cookie")).value(QStringLiteral("parvolan_web"));
    if (webaccess::isTokenText(token)) {
        const QString h = webaccess::sha256Hex(token);
        if (m_allowedByHash.contains(h)) {
            touch(m_allowedByHash.value(h), address);
            const AllowedBrowser browser = m_allowedByHash.value(h);
            // Sends the same token again to restart the cookie's 30 days, so a browser that keeps
            // calling this route does not lose its entry by age. check itself renews no cookie.
            return jsonAnswer(200,
                              {{QStringLiteral("permission"), webPermissionText(browser.permission)},
                               {QStringLiteral("id"), browser.id}},
                              {}, {webaccess::tokenCookie(token)});
        }
    }
    if (m_blockedAddresses.contains(address))
        return blockedAnswer(false);
    return approvalRequired();
}

// Trades a one-time ticket for a token with edit permission, without asking the owner. Address and
// agent are copies, because reading the body suspends the coroutine.
Task<WebAnswer> WebAccess::claimRoute(http::Request& request, QString address, QString agent) {
    const QJsonObject refused{{QStringLiteral("ok"), false}};
    if (!sameOrigin(request))
        co_return jsonAnswer(403, {{QStringLiteral("ok"), false}, {QStringLiteral("error"), QStringLiteral("cross-origin")}});
    if (m_blockedAddresses.contains(address))
        co_return blockedAnswer(false);
    // The limit of 1024 bytes bounds what a browser that is not yet allowed can make the server
    // read.
    const WebJsonRead body = co_await readWebJsonObject(request, 1024);
    if (body.fault) {
        LoggingService::debug(QStringLiteral("WebAccess: unusable claim body: ") + body.detail, kWebAccessRoutesTag);
        switch (*body.fault) {
        case WebJsonFault::tooLarge:
            co_return jsonAnswer(413, refused);
        case WebJsonFault::unreadable:
            co_return jsonAnswer(403, refused);
        case WebJsonFault::notAnObject:
            break;
        }
        co_return jsonAnswer(400, refused);
    }
    const QJsonObject& object = body.object;
    // The ticket is spent only here, after origin, address and body have passed, so a request
    // refused earlier leaves it usable.
    if (!object.value(u"t").isString() || !consumeTicket(object.value(u"t").toString()))
        co_return jsonAnswer(403, refused);
    const QString token = webaccess::parseCookies(request.header("cookie")).value(QStringLiteral("parvolan_web"));
    if (webaccess::isTokenText(token)) {
        const QString h = webaccess::sha256Hex(token);
        // A browser that already had an entry gives it up for the new one. Its old token stops
        // working and the owner does not see the same browser twice.
        if (m_allowedByHash.contains(h))
            m_lastSaved.remove(m_allowedByHash.take(h).id);
    }
    const auto minted = mint(address, webBrowserName(agent), webOsName(agent), WebPermission::edit);
    save();
    notifyChanged();
    co_return jsonAnswer(200, {{QStringLiteral("ok"), true}, {QStringLiteral("to"), QStringLiteral("/app/")}}, {},
                         {webaccess::tokenCookie(minted.second), webaccess::kClearAskCookie});
}

} // namespace parvolan
