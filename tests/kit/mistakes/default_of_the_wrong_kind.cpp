// expect: declaration = mistake::COUNT.*not one the binders can take
// An Int32 parameter whose default is given as a text: the binders would never use it.
#include "common.hpp"

namespace mistake {
constexpr Parameter START[] = {{.name = "start", .type = ParameterType::Int32, .native = NativeRule::Integer,
                                .default_text = "1", .doc = "where to start"}};
constexpr Function COUNT = {.name = "count", .parameters = START, .summary = "Count."};
CallResult count(const Arguments& arguments) { return result_int(arguments.integer(0)); }
constexpr FunctionEntry FUNCTIONS[] = {function<COUNT, count>()};
}  // namespace mistake
