// expect: declaration = mistake::QUIET.*has no summary
// A function that does not say what it does: the stubs, the signatures table and help would not.
#include "common.hpp"

namespace mistake {
constexpr Function QUIET = {.name = "quiet"};
CallResult quiet(const Arguments&) { return result_none(); }
constexpr FunctionEntry FUNCTIONS[] = {function<QUIET, quiet>()};
}  // namespace mistake
