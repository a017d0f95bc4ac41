// expect: HandleDestroy
// A kind of handle that does not say how its objects end: they would never be freed. Leaving
// `destroy` out (or giving nullptr) does not compile; the error names HandleDestroy.
#include "common.hpp"

namespace mistake {
constexpr HandleType THING = {.name = "thing", .summary = "a thing", .methods = THING_METHODS, .attributes = {}};
constexpr const HandleType* HANDLES[] = {&THING};
constexpr FunctionEntry FUNCTIONS[] = {function<HELLO, hello>()};
constexpr ModuleDefinition MODULE = {.name = "mistake", .version = "1", .attributes = {}, .functions = FUNCTIONS,
                                     .handles = HANDLES};
}  // namespace mistake

VORLAX_NATIVE_MODULE(mistake::MODULE);
