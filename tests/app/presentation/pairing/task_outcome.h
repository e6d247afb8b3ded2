#pragma once

#include "app/core/async/detached.h"
#include "app/core/async/task.h"

#include <memory>

namespace parvolan::test {

// What a task yielded, once it has: lets a test start a question and look at its answer later.
template <typename T> struct Outcome {
    bool done = false;
    T value{};
};

template <typename T> std::shared_ptr<Outcome<T>> follow(Task<T> task) {
    auto outcome = std::make_shared<Outcome<T>>();
    startDetached(
        [](Task<T> work, std::shared_ptr<Outcome<T>> out) -> Task<void> {
            out->value = co_await std::move(work);
            out->done = true;
        }(std::move(task), outcome),
        QStringLiteral("test"));
    return outcome;
}

} // namespace parvolan::test
