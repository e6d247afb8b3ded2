/*
 * Checks that holds<T> tells whether a stored exception is a T or something derived from it and,
 * when a predicate is given, whether the carried object satisfies it. Each row makes its call
 * while the table is being built; the loop afterwards only compares the stored answers.
 */
#include "app/core/async/holds.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace parvolan;

namespace {

struct Refusal : std::runtime_error {
    explicit Refusal(int code)
        : std::runtime_error("refused")
        , code(code) {}
    int code;
};

TEST(HoldsTest, TellsAFailureByItsTypeAndWhatItCarries) {
    const std::exception_ptr refusal = std::make_exception_ptr(Refusal(403));
    const std::exception_ptr logic = std::make_exception_ptr(std::logic_error("x"));
    // A stored int has no std::exception base, so the question must be answered false and the 7
    // must not escape as an exception.
    const std::exception_ptr number = std::make_exception_ptr(7);
    // Default construction gives a null pointer, and rethrowing a null exception_ptr is undefined,
    // so it has to be recognised beforehand.
    const std::exception_ptr none;
    const auto forbidden = [](const Refusal& r) { return r.code == 403; };
    const auto missing = [](const Refusal& r) { return r.code == 404; };
    const std::vector<std::tuple<const char*, bool, bool>> cases = {
        {"its own type", holds<Refusal>(refusal), true},
        {"a base type", holds<std::runtime_error>(refusal), true},
        {"the root of them all", holds<std::exception>(logic), true},
        {"another type", holds<std::runtime_error>(logic), false},
        {"not an exception class", holds<std::exception>(number), false},
        {"no failure at all", holds<std::exception>(none), false},
        {"what it carries fits", holds<Refusal>(refusal, forbidden), true},
        {"what it carries does not", holds<Refusal>(refusal, missing), false},
        {"another type is never asked", holds<Refusal>(logic, forbidden), false},
        {"no failure is never asked", holds<Refusal>(none, forbidden), false},
    };
    for (const auto& [what, held, expected] : cases)
        EXPECT_EQ(held, expected) << what;
}

} // namespace
