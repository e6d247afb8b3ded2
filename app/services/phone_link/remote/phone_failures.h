#pragma once

#include <QString>

#include <exception>

namespace parvolan::phone_failures {

// What the pages say about a failed call to the phone named `name`: the failure's own sentence
// when it carries one (the phone's refusal, lost access, a stopped send, a file failure), else
// "Could not reach <name>". Failures without a sentence are logged, never lost.
QString why(std::exception_ptr failure, const QString& name);

} // namespace parvolan::phone_failures
