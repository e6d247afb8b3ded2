// The connect-code reader on any text someone scans or pastes. Whatever it accepts must obey
// the rules of its kind, and what it hands on (an invitation's link, a share address) must read
// back as the same code.

#include "app/services/connect/velk_connect_code.h"
#include "app/services/peer/common/peer_addresses.h"

#include <QRegularExpression>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace parvolan;

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

const QString kHost = QStringLiteral("parvolan.invalid");

bool isLowerHex64(const QString& text) {
    static const QRegularExpression form(QStringLiteral("^[0-9a-f]{64}$"));
    return form.match(text).hasMatch();
}

void checkInvite(const PeerInviteCode& invite) {
    check(inCodeRange(invite.host));
    check(invite.port >= 1 && invite.port <= 65535);
    check(isLowerHex64(invite.fp) && isLowerHex64(invite.code));
    if (invite.name) {
        check(!invite.name->isEmpty() && invite.name->trimmed() == *invite.name);
        check(invite.name->toUcs4().size() <= 80);
        for (const uint c : invite.name->toUcs4())
            check(c > 0x9F || (c > 0x1F && c < 0x7F));
    }
    // The link handed to pairing reads back as the same invitation, in the older form.
    const VelkConnectCode again = VelkConnectCode::parse(invite.link(), kHost);
    const auto* back = again.as<PeerInviteCode>();
    check(back && back->host == invite.host && back->port == invite.port && back->fp == invite.fp &&
          back->code == invite.code && !back->name && !back->universal);
}

void checkBrowser(const BrowserSessionCode& browser) {
    static const QRegularExpression session(QStringLiteral("^[A-Za-z0-9_-]{8,64}$"));
    check(session.match(browser.session).hasMatch());
    check(browser.version == (browser.key ? 2 : 1));
    check(!browser.key || browser.key->size() == 32);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const VelkConnectCode code = VelkConnectCode::parse(text, kHost);
    check(!code.logForm().isEmpty());
    if (const auto* unknown = code.as<UnknownCode>()) {
        check((text.size() > VelkConnectCode::kMaxLength) == (unknown->reason == UnknownReason::tooLong));
        return 0;
    }
    check(text.size() <= VelkConnectCode::kMaxLength);
    if (const auto* invite = code.as<PeerInviteCode>())
        checkInvite(*invite);
    if (const auto* browser = code.as<BrowserSessionCode>())
        checkBrowser(*browser);
    if (const auto* share = code.as<ShareAddressCode>()) {
        check(share->uri.startsWith(QStringLiteral("http://")) && share->uri.contains(QStringLiteral(":9999/")));
        // Escaping can make the address longer than any text read; shorter ones read back.
        if (share->uri.size() <= VelkConnectCode::kMaxLength)
            check(VelkConnectCode::parse(share->uri, kHost) == code);
    }
    if (const auto* old = code.as<OldReceiverCode>()) {
        check(old->uri.startsWith(QStringLiteral("http://")) && old->uri.endsWith(QStringLiteral(":45679/")));
        check(VelkConnectCode::parse(old->uri, kHost) == code);
    }
    return 0;
}
