// expect: could not convert|no matching function for call to .*result_value
// A string made through the host answered as an immediate: the host would refuse it and nobody
// would free it. Only an Immediate is an immediate result.
#include "common.hpp"

namespace mistake {
CallResult shout(const Arguments& arguments) { return result_value(make_str(arguments.text(0))); }
}  // namespace mistake
