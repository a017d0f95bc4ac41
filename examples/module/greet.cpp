// greet: a small module written with the vorlax module kit alone.
//
//   greet(name, *, greeting='hello')   "hello, <name>!"
//   counter(start=0)                   a counter handle: counter.add(step=1), counter.reset(),
//                                      counter.value; the host releases it when done, and the
//                                      kit then deletes the counter
//   GREETING                           the default greeting, a module attribute
//
// Each function is declared once (its parameters, kinds, defaults and lines of help), its body
// reads bound arguments, and the registration tables at the bottom make the plug-in: descriptor,
// callbacks, argument binding and the signatures table that `vxhost inspect` shows. The same
// tables make the CPython extension module `greet` in the same library: under CPython each body
// runs on value words converted from the Python arguments, and its result goes back as a Python
// object (a counter is an object of the type `greet._counter`).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vorlax/module/native.hpp"
#include "vorlax/module/python_words.hpp"

namespace greet {

using namespace vorlax;
using namespace vorlax::native;

// ---- declarations -----------------------------------------------------------------------------

constexpr Parameter GREET_PARAMETERS[] = {
    {.name = "name", .type = ParameterType::Text, .native = NativeRule::Text, .doc = "who is greeted"},
    {.name = "greeting", .type = ParameterType::Text, .kind = ParameterKind::KeywordOnly,
     .native = NativeRule::Text, .default_text = "hello", .doc = "the word put before the name"},
};
constexpr Function GREET = {
    .name = "greet",
    .parameters = GREET_PARAMETERS,
    .required = 1,
    .native_missing = "TypeError: greet() missing required argument 'name'",
    .summary = "Return '<greeting>, <name>!'.",
    .python_returns = "str",
};

constexpr Parameter COUNTER_PARAMETERS[] = {
    {.name = "start", .type = ParameterType::Int32, .native = NativeRule::Integer, .doc = "the first value"},
};
constexpr Function COUNTER = {
    .name = "counter",
    .parameters = COUNTER_PARAMETERS,
    .summary = "Return a new counter handle that starts at start.",
    .python_returns = "_counter",
};

constexpr Parameter ADD_PARAMETERS[] = {
    {.name = "step", .type = ParameterType::Int32, .native = NativeRule::Integer, .default_integer = 1,
     .doc = "what is added"},
};
constexpr Function ADD = {
    .name = "add",
    .parameters = ADD_PARAMETERS,
    .summary = "Add step to the counter and return its new value.",
    .python_returns = "int",
};
constexpr Function RESET = {.name = "reset", .summary = "Set the counter back to 0."};

// ---- bodies -----------------------------------------------------------------------------------

// What a counter handle stands for. The kit keeps it in the runtime's handle table of the thread
// that received the handle, and deletes it when the host gives the last reference back.
struct Counter {
    int64_t value;
};

extern const HandleType COUNTER_HANDLE;

CallResult greet(const Arguments& arguments) {
    constexpr size_t NAME = parameter_index(GREET, "name");
    constexpr size_t GREETING = parameter_index(GREET, "greeting");
    const std::string text = compose({arguments.text(GREETING), ", ", arguments.text(NAME), "!"});
    return result_host_value(make_str(text));
}

CallResult counter(const Arguments& arguments) {
    return result_new_handle(COUNTER_HANDLE, new Counter{arguments.integer(parameter_index(COUNTER, "start"))});
}

CallResult add(HandleRef self, const Arguments& arguments) {
    Counter& counter = self.get<Counter>();
    const int64_t sum = counter.value + arguments.integer(parameter_index(ADD, "step"));
    if (sum < VORLAX_SMALL_INT_MIN || sum > VORLAX_SMALL_INT_MAX) {
        return result_error(Error{ErrorKind::OverflowError, "the counter left the small integer range"});
    }
    counter.value = sum;
    return result_int(sum);
}

CallResult reset(HandleRef self, const Arguments&) {
    self.get<Counter>().value = 0;
    return result_none();
}

CallResult value(HandleRef self) noexcept { return result_int(self.get<Counter>().value); }

AttributeValue make_greeting(const HostApi& host) { return {host.make_str("hello", 5), ATTR_HOST_VALUE}; }

// ---- registration tables ----------------------------------------------------------------------

constexpr ModuleAttribute ATTRIBUTES[] = {{.name = "GREETING", .make = make_greeting, .python_type = "str"}};
constexpr FunctionEntry FUNCTIONS[] = {function<GREET, greet>(), function<COUNTER, counter>()};
constexpr MethodEntry COUNTER_METHODS[] = {method<ADD, add>(), method<RESET, reset>()};
constexpr HandleAttribute COUNTER_ATTRIBUTES[] = {{.name = "value", .get = value, .python_type = "int"}};
constexpr HandleType COUNTER_HANDLE = {
    .name = "counter",
    .summary = "a counter, as greet.counter answers it",
    .methods = COUNTER_METHODS,
    .attributes = COUNTER_ATTRIBUTES,
    .destroy = delete_object<Counter>,
};
constexpr const HandleType* HANDLES[] = {&COUNTER_HANDLE};
constexpr ModuleDefinition MODULE = {
    .name = "greet",
    .version = "1.0.0",
    .attributes = ATTRIBUTES,
    .functions = FUNCTIONS,
    .handles = HANDLES,
    .invalid_handle = "ValueError: the counter was released",
};

}  // namespace greet

VORLAX_NATIVE_MODULE(greet::MODULE);
VORLAX_PYTHON_FACE(greet, greet::MODULE);
