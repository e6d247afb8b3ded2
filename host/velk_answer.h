#pragma once

#include "toolkit/method_channel.h"

#include <QThreadPool>

#include <functional>

namespace parvolan {

// The reply path of slow channel handlers: `work` runs in a worker thread and its outcome (a
// value, a channel error or "not implemented") is answered on the main thread, unchanged.
// A worker that throws answers the error "WORK_FAILED" with the exception's text.
void velkAnswer(toolkit::MethodResult result, std::function<toolkit::MethodOutcome()> work);
// The same on threads of `pool` (work with a priority or a limit of its own).
void velkAnswer(QThreadPool& pool, toolkit::MethodResult result, std::function<toolkit::MethodOutcome()> work);

} // namespace parvolan
