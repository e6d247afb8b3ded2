#pragma once

#include "app/core/async/task.h"
#include "app/services/peer/features/inbox/inbox_types.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace parvolan {

// Where the inbox's question reaches the owner. Whoever shows questions (the approval desk)
// installs `askFiles`, given the device's shown name and the files; unset, every offer that
// needs the owner is declined. `deadline` is when the answer asked now runs out, on the hub's
// clock, so that the question closes at the moment the inbox stops waiting.
struct InboxOwner {
    std::function<Task<InboxDecision>(QString name, QList<InboxItem> items)> askFiles;
    std::optional<QDateTime> deadline;
};

} // namespace parvolan
