/*
 * Turns a failed exchange with another device into the single sentence shown to the user. The
 * reason alone picks a fixed English text, except for `said`, where the other device's own words
 * pass through unchanged, even when they are empty. Any reason without a case of its own gets the
 * general "Something went wrong" sentence.
 */
#include "app/presentation/connect_kit/velk_link_error_text.h"

namespace parvolan {

QString velkLinkErrorText(const LinkError& error) {
    switch (error.reason) {
    case LinkFailure::notALink:
        return QStringLiteral("That isn't a Parvolan pairing link. Copy it again from the other phone, or scan its QR.");
    case LinkFailure::ended:
        return QStringLiteral("This connection ended. Connect again to keep browsing.");
    case LinkFailure::networkBlocked:
        return QStringLiteral("macOS is keeping Parvolan off this network. Turn on Parvolan in System Settings, "
                              "Privacy & Security, Local Network.");
    case LinkFailure::unreachable:
        return QStringLiteral("Can't reach the other device. Keep both on the same Wi-Fi and try again.");
    case LinkFailure::sameId:
        return QStringLiteral("Both devices have the same Parvolan id. One was set up from the other's backup.");
    case LinkFailure::said:
        return error.said;
    default:
        return QStringLiteral("Something went wrong. Try again.");
    }
}

} // namespace parvolan
