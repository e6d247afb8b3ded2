#pragma once

#include "app/presentation/context/context_scope.h"

namespace parvolan {

class VelkBottomChrome;
class VelkToasts;

// What the kit's QML-facing types read: the one toast slot and the window's bottom chrome.
struct KitContext {
    VelkToasts* toasts = nullptr;
    VelkBottomChrome* bottomChrome = nullptr;

    // The context of this run; every pointer is null until one was set.
    static const KitContext& current() { return slot(); }

private:
    friend class ContextScope<KitContext>;
    static KitContext& slot();
};

using KitContextScope = ContextScope<KitContext>;

} // namespace parvolan
