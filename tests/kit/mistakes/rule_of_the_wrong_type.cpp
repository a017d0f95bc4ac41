// expect: declaration = mistake::SIZE.*not one the binders can take
// The Integer rule on a Text parameter: the two faces would take different values.
#include "common.hpp"

namespace mistake {
constexpr Parameter TEXT[] = {{.name = "text", .type = ParameterType::Text, .native = NativeRule::Integer, .doc = "a text"}};
constexpr Function SIZE = {.name = "size", .parameters = TEXT, .required = 1, .summary = "Its size."};
CallResult size(const Arguments& arguments) { return result_int(static_cast<int64_t>(arguments.text(0).size())); }
constexpr FunctionEntry FUNCTIONS[] = {function<SIZE, size>()};
}  // namespace mistake
