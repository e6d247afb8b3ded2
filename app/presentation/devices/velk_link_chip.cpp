/*
 * Chooses the wording and icon that describe how a device is linked, and packs them into a map
 * with string keys.
 */
#include "app/presentation/devices/velk_link_chip.h"

namespace parvolan {

// The order decides: a device that is both cabled and direct shows as cable, and Wi-Fi is what
// remains when neither holds. Only Wi-Fi is not special.
VelkLinkFace VelkLinkFace::of(bool cable, bool direct) {
    if (cable)
        return {Kind::cable, 0xF026D, QObject::tr("Cable"),
                QObject::tr("Connected by USB cable. Wi-Fi takes over if you unplug it."), QObject::tr("By cable"), true};
    if (direct)
        return {Kind::direct, 0xF02C2, QObject::tr("Direct"),
                QObject::tr("Connected over the phone's own Wi-Fi for a big transfer. Your usual Wi-Fi comes back "
                            "when it is done."),
                QObject::tr("Over the phone's own Wi-Fi"), true};
    return {Kind::wifi, 0xF02BF, QObject::tr("Wi-Fi"), QObject::tr("Connected over Wi-Fi"), QObject::tr("Over Wi-Fi"),
            false};
}

QVariantMap VelkLinkFace::toMap() const {
    // Indexed by the enum's value, so the names must stay in the order of Kind.
    static const char* const kinds[] = {"wifi", "cable", "direct"};
    return {{QStringLiteral("kind"), QString::fromLatin1(kinds[int(kind)])},
            {QStringLiteral("icon"), icon},
            {QStringLiteral("label"), label},
            {QStringLiteral("tooltip"), tooltip},
            {QStringLiteral("spoken"), spoken},
            {QStringLiteral("special"), special}};
}

} // namespace parvolan
