// expect: no matching function for call to .*function<mistake::HELLO, mistake::hello_wrong>
// A body that takes a handle where a function's body takes only its arguments.
#include "common.hpp"

namespace mistake {
CallResult hello_wrong(HandleRef, const Arguments&) { return result_none(); }
constexpr FunctionEntry FUNCTIONS[] = {function<HELLO, hello_wrong>()};
}  // namespace mistake
