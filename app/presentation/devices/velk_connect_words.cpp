/*
 * Builds the two confirm questions as plain maps; asking them and acting on the answer is left to
 * the caller.
 */
#include "app/presentation/devices/velk_connect_words.h"

#include "app/presentation/theme/velk_icons.h"

namespace parvolan {

// `browser` changes only the message; title, button and icon are the same for both kinds. The name
// goes in after translation, so translations must keep the %1.
QVariantMap VelkConnectWords::disconnectQuestion(const QString& name, bool browser) {
    return {{QStringLiteral("title"), tr("Disconnect %1?").arg(name)},
            {QStringLiteral("message"),
             browser ? tr("This browser can no longer open your files. It can ask again.")
                     : tr("You stop browsing it and it can no longer open your files. "
                          "Connect again anytime.")},
            {QStringLiteral("confirmLabel"), tr("Disconnect")},
            {QStringLiteral("iconText"), icons::linkOff},
            {QStringLiteral("danger"), true}};
}

// Has no browser variant, as the message speaks of a remembered device and of pairing again by
// code.
QVariantMap VelkConnectWords::forgetQuestion(const QString& name) {
    return {{QStringLiteral("title"), tr("Forget %1?").arg(name)},
            {QStringLiteral("message"),
             tr("It leaves your devices and asks again next time it connects, with the "
                "code on both screens.")},
            {QStringLiteral("confirmLabel"), tr("Forget")},
            {QStringLiteral("iconText"), icons::block},
            {QStringLiteral("danger"), true}};
}

} // namespace parvolan
