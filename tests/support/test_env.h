#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QTemporaryDir>

#include <QCoroTask>

#include <functional>

namespace parvolan::test {

// The private folder every test process runs in (HOME and the XDG folders point inside it).
QString sandboxRoot();

// Runs the event loop until `done` answers true or `timeoutMs` passes (a liveness bound, not a
// measurement); answers whether `done` became true.
bool runUntil(const std::function<bool()>& done, int timeoutMs = 5000);

// Lets queued deliveries run: processes pending events a few times.
void drainEvents();

// Runs a task to its end on the event loop and answers its value (rethrows its failure).
template <typename T> T await(QCoro::Task<T>&& task) {
    return QCoro::waitFor(std::move(task));
}

} // namespace parvolan::test
