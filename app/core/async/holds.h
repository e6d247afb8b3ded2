#pragma once

#include <exception>

namespace parvolan {

// Whether `failure` is an exception of type E (or of a type derived from it). A task's failure
// arrives as an exception_ptr; this asks what it is without a ladder of rethrows and catches.
template <class E> bool holds(const std::exception_ptr& failure) {
    if (!failure)
        return false;
    try {
        std::rethrow_exception(failure);
    } catch (const E&) {
        return true;
    } catch (...) {
        // Any other failure is simply not an E; the caller logs it where it decides.
    }
    return false;
}

// Whether `failure` is an E for which `test` is true.
template <class E, class Test> bool holds(const std::exception_ptr& failure, Test test) {
    if (!failure)
        return false;
    try {
        std::rethrow_exception(failure);
    } catch (const E& e) {
        return test(e);
    } catch (...) {
        // Not an E: see above.
    }
    return false;
}

} // namespace parvolan
