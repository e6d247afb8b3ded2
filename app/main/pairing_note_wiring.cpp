/*
 * Shows a toast with the pairing code once it is known, through a hook set on the pairing flows
 * and a detached coroutine that waits for the code.
 */
#include "app/main/pairing_note_wiring.h"

#include "app/core/async/detached.h"
#include "app/core/async/task.h"
#include "app/core/log/logging_service.h"
#include "app/presentation/kit/velk_toasts.h"
#include "app/services/pairing_flows/pairing_flows.h"

#include <QPointer>

namespace parvolan {

namespace {

const QString kTag = QStringLiteral("PairingNote");

Task<void> noteOnceCodeKnown(QPointer<VelkToasts> toasts, QString name, toolkit::Completer<QString> code) {
    QString shown;
    try {
        shown = co_await code.future();
    } catch (...) {
        // The pairing failed before its code was known: its failure is reported where it ends.
        LoggingService::info(QStringLiteral("No pairing code to show for ") + name, kTag);
        co_return;
    }
    // The toasts may have been destroyed during the wait, which the guarded pointer shows as null.
    if (!toasts || shown.isEmpty())
        co_return;
    toasts->show(QStringLiteral("Asking %1 to connect · code %2").arg(name, shown), VelkToasts::Tone::Success);
}

} // namespace

void sayWhenAsking(PairingFlows& pairing, VelkToasts& toasts) {
    const QPointer<VelkToasts> shownIn = &toasts;
    // Assigning replaces a hook set before. It captures only a guarded pointer, so it may outlive
    // the toasts.
    pairing.hooks().noteAsking = [shownIn](QString name, toolkit::Completer<QString> code) {
        startDetached(noteOnceCodeKnown(shownIn, std::move(name), std::move(code)), kTag);
    };
}

} // namespace parvolan
