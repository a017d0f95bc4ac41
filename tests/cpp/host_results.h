// Reading the host's results in tests: the value of one that worked, the text of one that failed.
#pragma once

#include <ostream>
#include <string>

#include "runtime/object/owned.h"
#include "runtime/object/value.h"
#include "runtime/support/result.h"

namespace vorlax {

// The value of a result that worked (still owned by the result), None for one that failed.
inline Value value_of(const Result<OwnedValue>& result) { return result.ok() ? result.value().get() : Value::nil(); }

// The text of a failure (an error's message, an exit's text); empty for a result that worked.
template <class R>
std::string message_of(const R& result) {
    return result.ok() ? std::string() : failure_text(result.error());
}

// Whether a result is a plug-in's request to end the program.
template <class R>
bool is_exit(const R& result) {
    return !result.ok() && result.error().is_exit();
}

// A failure in a test's message shows its text.
inline std::ostream& operator<<(std::ostream& out, const Failure& failure) { return out << failure_text(failure); }

}  // namespace vorlax
