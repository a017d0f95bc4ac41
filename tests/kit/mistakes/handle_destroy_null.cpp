// expect: use of deleted function.*HandleDestroy
// A kind of handle whose objects end with nothing: nullptr is refused as a destroy.
#include "common.hpp"

namespace mistake {
constexpr HandleType THING = {.name = "thing", .summary = "a thing", .methods = THING_METHODS, .attributes = {},
                              .destroy = nullptr};
}  // namespace mistake
