// expect-build
// The cases' common module with no mistake in it: it compiles, so each failing case fails for its
// own mistake alone.
#include "common.hpp"

namespace mistake {
constexpr HandleType THING = {.name = "thing", .summary = "a thing", .methods = THING_METHODS, .attributes = {},
                              .destroy = delete_object<Thing>};
constexpr const HandleType* HANDLES[] = {&THING};
constexpr FunctionEntry FUNCTIONS[] = {function<HELLO, hello>()};
constexpr ModuleDefinition MODULE = {.name = "mistake", .version = "1", .attributes = {}, .functions = FUNCTIONS,
                                     .handles = HANDLES};
}  // namespace mistake

VORLAX_NATIVE_MODULE(mistake::MODULE);
