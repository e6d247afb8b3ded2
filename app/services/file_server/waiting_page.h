#pragma once

// The two small pages the access gate answers with before a browser may enter: the waiting page
// (one page for every state of an ask) and the claim page that trades a ticket for a token.
// The pages' look is the browser pages' business; these are complete pages that work alone.

#include <QByteArray>
#include <QString>

namespace parvolan {

// Text made safe inside HTML text and quoted attributes of either kind.
QString escapeHtml(const QString& text);

// The waiting page for `state` ("pending", "allowed", "denied", "expired", "busy", "blocked",
// "disconnected"; anything else reads as "expired"), the ask's three-digit code (or empty), the
// seconds until a denied browser may ask again and this device's name (empty: "your Mac").
QByteArray waitingPage(const QString& state, const QString& code, int retryIn, const QString& deviceName);

QByteArray claimPage();

} // namespace parvolan
