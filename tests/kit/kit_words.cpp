// kit_words: a test module whose bodies look at the value words the CPython face makes from Python
// objects, and answer through the kit's own host table (tests/python/test_module_kit_python.py).
//   echo(value)          [value]: the word converted back, inside a list the body makes
//   kind(value)          the word's kind: "Int", "BigInt", "Str", "Extended", ...
//   fail(message)        an error result with that message
//   leave(code=0)        the exit request
//   count(*values)       how many values were given
//   dict_of(key, value)  {key: value}, made with the host table's make_dict
#include <cstdint>
#include <string>

#include "vorlax/module/native.hpp"
#include "vorlax/module/python_words.hpp"

namespace kit_words {

using namespace vorlax;
using namespace vorlax::native;

constexpr Parameter VALUE[] = {{.name = "value", .type = ParameterType::Object, .doc = "any value"}};
constexpr Function ECHO = {.name = "echo", .parameters = VALUE, .required = 1, .summary = "Return [value].",
                           .python_returns = "list[object]"};
constexpr Function KIND = {.name = "kind", .parameters = VALUE, .required = 1, .summary = "Return the value's kind.",
                           .python_returns = "str"};
constexpr Parameter MESSAGE[] = {
    {.name = "message", .type = ParameterType::Text, .native = NativeRule::Text, .doc = "the error text"}};
constexpr Function FAIL = {.name = "fail", .parameters = MESSAGE, .required = 1, .summary = "Fail with the message.",
                           .python_returns = "NoReturn"};
constexpr Parameter CODE[] = {{.name = "code", .type = ParameterType::Int32, .doc = "the exit code"}};
constexpr Function LEAVE = {.name = "leave", .parameters = CODE, .summary = "Ask to end the process.",
                            .python_returns = "NoReturn"};
constexpr Function COUNT = {.name = "count", .parameters = {}, .variadic = "values",
                            .variadic_doc = "values to count", .summary = "Return how many values were given.",
                            .python_returns = "int"};

constexpr Parameter PAIR[] = {{.name = "key", .type = ParameterType::Object, .doc = "the key"},
                              {.name = "value", .type = ParameterType::Object, .doc = "the value"}};
constexpr Function DICT_OF = {.name = "dict_of", .parameters = PAIR, .required = 2,
                              .summary = "Return {key: value}, made through the host.",
                              .python_returns = "dict[object, object]"};

CallResult dict_of(const Arguments& arguments) {
    ValueWord key = arguments.word(0), value = arguments.word(1);
    vorlax_retain(key);  // the dict takes over one reference of each
    vorlax_retain(value);
    return result_host_value(host().make_dict(&key, &value, 1));
}

CallResult echo(const Arguments& arguments) {
    ValueWord value = arguments.word(0);
    vorlax_retain(value);  // the list takes over one reference; the argument stays the caller's
    return result_host_value(host().make_list(&value, 1));
}

CallResult kind(const Arguments& arguments) {
    static constexpr const char* NAMES[] = {"Int",  "Bool", "Nil",   "Symbol", "Closure", "Struct",
                                            "BigInt", "FunctionRef", "Str", "List", "Dict", "Tuple",
                                            "Set", "Bytes", "TypeRef", "Extended"};
    const ValueWord value = arguments.word(0);
    const std::string name = vorlax_is_float(value) ? "Float" : NAMES[vorlax_kind(value)];
    return result_host_value(make_str(name));
}

CallResult fail(const Arguments& arguments) { return result_error_text(arguments.text(0)); }
CallResult leave(const Arguments& arguments) { return result_exit(static_cast<int32_t>(arguments.integer(0))); }
CallResult count(const Arguments& arguments) { return result_int(static_cast<int64_t>(arguments.values().size())); }

constexpr FunctionEntry FUNCTIONS[] = {function<ECHO, echo>(), function<KIND, kind>(), function<FAIL, fail>(),
                                       function<LEAVE, leave>(), function<COUNT, count>(), function<DICT_OF, dict_of>()};
constexpr ModuleDefinition MODULE = {.name = "kit_words", .version = "1.0.0", .attributes = {}, .functions = FUNCTIONS};

}  // namespace kit_words

VORLAX_NATIVE_MODULE(kit_words::MODULE);
VORLAX_PYTHON_FACE(kit_words, kit_words::MODULE);
