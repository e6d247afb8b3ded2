/*
 * Turns the reason an install failed into the sentence shown, with the bytes needed written out
 * when space was short, and gives an empty string without a failure.
 */
#include "app/services/language_model/language_model.h"

#include "app/core/text/size_text.h"

namespace parvolan {

QString ModelState::message() const {
    switch (failure) {
    case ModelFailure::none: return {};
    case ModelFailure::cannotRun: return QStringLiteral("This device cannot run it");
    case ModelFailure::needsSpace: return QStringLiteral("Needs %1 free on this device").arg(sizeText(needBytes));
    case ModelFailure::couldNotGet: return QStringLiteral("Could not get it. Try again on Wi-Fi.");
    }
    return {};
}

} // namespace parvolan
