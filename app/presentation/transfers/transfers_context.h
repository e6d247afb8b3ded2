#pragma once

#include "app/presentation/context/context_scope.h"

namespace parvolan {

class DeviceLinks;
class SettingsStore;
class TransferCenter;

// What the transfers module's QML-facing types read: the transfer list, the settings its corner
// keeps its place in, and the device links whose files moving between devices the rows show.
struct TransfersContext {
    TransferCenter* transfers = nullptr;
    SettingsStore* settings = nullptr;
    DeviceLinks* links = nullptr;

    // The context of this run; every pointer is null until one was set.
    static const TransfersContext& current() { return slot(); }

private:
    friend class ContextScope<TransfersContext>;
    static TransfersContext& slot();
};

using TransfersContextScope = ContextScope<TransfersContext>;

} // namespace parvolan
