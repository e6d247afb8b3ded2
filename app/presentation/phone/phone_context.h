#pragma once

#include "app/presentation/context/context_scope.h"
#include "app/services/phone_link/remote/phone_remote.h"

#include <functional>
#include <optional>

namespace parvolan {

class NoticeHub;
class PhonePageRequests;

struct PhoneLinkOf {
    QString key;
    bool computer = false;
};

// What the phone pages read: the one notice hub and the way to a connected phone's remote.
struct PhoneContext {
    NoticeHub* hub = nullptr;
    // Unset before the phone link started: no phone has a remote.
    PhoneRemoteLookup remotes;
    // The link key and kind of the connected device with that fingerprint (the device pages
    // know their device by it); nothing when none is connected.
    std::function<std::optional<PhoneLinkOf>(const QString& fingerprint)> linkOf;
    // Where outside the phone pages asks for one of them to open; none: nothing asks.
    PhonePageRequests* pages = nullptr;

    // The remote of the phone linked under `linkKey`, or nothing.
    std::optional<PhoneRemote> remoteOf(const QString& linkKey) const {
        return remotes ? remotes(linkKey) : std::nullopt;
    }

    // The context of this run; empty until one was set.
    static const PhoneContext& current() { return slot(); }

private:
    friend class ContextScope<PhoneContext>;
    static PhoneContext& slot();
};

using PhoneContextScope = ContextScope<PhoneContext>;

} // namespace parvolan
