// greet: a small module written with the vorlax module kit alone.
//
//   greet(name, *, greeting='hello')   "hello, <name>!"
//   counter(start=0)                   a counter handle: counter.add(step=1), counter.reset(),
//                                      counter.value; the host releases it when done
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
    {.name = "start", .type = ParameterType::Int32, .doc = "the first value"},
};
constexpr Function COUNTER = {
    .name = "counter",
    .parameters = COUNTER_PARAMETERS,
    .summary = "Return a new counter handle that starts at start.",
    .python_returns = "_counter",
};

constexpr Parameter ADD_PARAMETERS[] = {
    {.name = "step", .type = ParameterType::Int32, .default_integer = 1, .doc = "what is added"},
};
constexpr Function ADD = {
    .name = "add",
    .parameters = ADD_PARAMETERS,
    .summary = "Add step to the counter and return its new value.",
    .python_returns = "int",
};
constexpr Function RESET = {.name = "reset", .parameters = {}, .summary = "Set the counter back to 0."};

// ---- the counters -----------------------------------------------------------------------------

// A handle belongs to the thread that received it, so each thread keeps its own table; a handle is
// its slot's index plus one.
struct Counter {
    int64_t value = 0;
    uint32_t holds = 0;  // 0: the slot is free
};
thread_local std::vector<Counter> t_counters;

Counter* find_counter(uint64_t handle) {
    if (handle == 0 || handle > t_counters.size()) return nullptr;
    Counter& counter = t_counters[handle - 1];
    return counter.holds == 0 ? nullptr : &counter;
}

// A small integer argument, or the failure that answers the call.
bool small_integer(const Arguments& arguments, size_t index, int64_t& out, CallResult& failure) {
    if (arguments.given(index) && !is_small_int(arguments.word(index))) {
        failure = result_error_text(compose({"TypeError: ", arguments.function().name, "() ",
                                             arguments.function().parameters[index].name, " must be an integer"}));
        return false;
    }
    out = arguments.integer(index);
    return true;
}

// ---- bodies -----------------------------------------------------------------------------------

CallResult greet(const Arguments& arguments) {
    constexpr size_t NAME = parameter_index(GREET, "name");
    constexpr size_t GREETING = parameter_index(GREET, "greeting");
    const std::string text = compose({arguments.text(GREETING), ", ", arguments.text(NAME), "!"});
    return result_host_value(make_str(text));
}

CallResult counter(const Arguments& arguments) {
    int64_t start;
    CallResult failure{};
    if (!small_integer(arguments, parameter_index(COUNTER, "start"), start, failure)) return failure;
    for (size_t i = 0; i < t_counters.size(); ++i) {
        if (t_counters[i].holds == 0) {
            t_counters[i] = {start, 1};
            return result_handle(i + 1);
        }
    }
    t_counters.push_back({start, 1});
    return result_handle(t_counters.size());
}

CallResult add(uint64_t handle, const Arguments& arguments) {
    Counter* counter = find_counter(handle);
    if (counter == nullptr) return result_error("ValueError: the counter was released");
    int64_t step;
    CallResult failure{};
    if (!small_integer(arguments, parameter_index(ADD, "step"), step, failure)) return failure;
    const int64_t sum = counter->value + step;
    if (sum < VORLAX_SMALL_INT_MIN || sum > VORLAX_SMALL_INT_MAX) {
        return result_error("OverflowError: the counter left the small integer range");
    }
    counter->value = sum;
    return result_int(sum);
}

CallResult reset(uint64_t handle, const Arguments&) {
    Counter* counter = find_counter(handle);
    if (counter == nullptr) return result_error("ValueError: the counter was released");
    counter->value = 0;
    return result_none();
}

CallResult value(uint64_t handle) noexcept {
    Counter* counter = find_counter(handle);
    if (counter == nullptr) return result_error("ValueError: the counter was released");
    return result_int(counter->value);
}

void release(uint64_t handle) noexcept {
    if (Counter* counter = find_counter(handle)) --counter->holds;
}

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
    .release = release,
};
constexpr ModuleDefinition MODULE = {
    .name = "greet",
    .version = "1.0.0",
    .attributes = ATTRIBUTES,
    .functions = FUNCTIONS,
    .handle = &COUNTER_HANDLE,
};

}  // namespace greet

VORLAX_NATIVE_MODULE(greet::MODULE);
VORLAX_PYTHON_FACE(greet, greet::MODULE);
