#pragma once

#include "app/core/async/task.h"

#include <QString>

#include <memory>
#include <optional>

namespace parvolan {

class SecurePeerClient;

// This device's answer to files the other device offers it to fetch: "accepted", "declined",
// then "done" with the number saved, or "failed".
Task<void> acknowledgeInbox(std::shared_ptr<SecurePeerClient> client, QString requestId, QString state,
                            std::optional<int> saved = std::nullopt);

} // namespace parvolan
