#include "app/services/peer/common/peer_errors.h"

#include <array>
#include <utility>

namespace parvolan {

namespace {

using Reason = PeerRequestException::Reason;

// The words devices refuse with. They cross the network, so they never change with a wording fix.
const std::array<std::pair<Reason, const char*>, 16> kSentences{{
    {Reason::connectionFailed, "Connection failed"},
    {Reason::tryLater, "Try again later"},
    {Reason::pairingExpired, "Pairing expired or invalid"},
    {Reason::notApproved, "Owner did not approve access"},
    {Reason::notVisible, "This phone is not visible nearby"},
    {Reason::sameId, "Both devices have the same Parvolan id"},
    {Reason::asksOwnerFirst, "This device asks its owner first"},
    {Reason::accessRevoked, "Access expired or revoked"},
    {Reason::unanswered, "The other device did not answer"},
    {Reason::lanesGone, "Those lanes are gone"},
    {Reason::alreadyExists, "File already exists"},
    {Reason::sessionRevoked, "Access revoked"},
    {Reason::connectionEnded, "This connection ended"},
    // A relay's answer about a browser: words of the protocol rather than sentences.
    {Reason::browserWaiting, "waiting"},
    {Reason::browserDenied, "denied"},
    {Reason::saidNothing, "Something went wrong. Try again."},
}};

} // namespace

QString PeerRequestException::sentenceOf(Reason reason) {
    for (const auto& [named, sentence] : kSentences)
        if (named == reason)
            return QString::fromLatin1(sentence);
    return {};
}

PeerRequestException::Reason PeerRequestException::reasonOf(const QString& sentence) {
    for (const auto& [named, words] : kSentences)
        if (sentence == QLatin1String(words))
            return named;
    // A receiver that lost its lanes may say so inside a longer answer; the words decide.
    if (sentence.contains(sentenceOf(Reason::lanesGone)))
        return Reason::lanesGone;
    return Reason::unnamed;
}

} // namespace parvolan
