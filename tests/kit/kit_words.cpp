// kit_words: a test module that uses every part of the module kit, through both faces (its native
// plug-in is driven by tests/cpp/test_module_kit.cpp, its CPython module by
// tests/python/test_module_kit_python.py).
//
//   echo(value)                     [value]: the word converted back, inside a list the body makes
//   kind(value)                     the word's kind: "Int", "BigInt", "Str", "Extended", ...
//   fail(kind, message)             a typed error of the named kind
//   fail_os(code, filename='', *, kind='OSError', text='')   a system error with its errno, file name and
//                                   what was being done
//   fail_text(message)              an error with a composed text only
//   leave(code=0)                   the exit request
//   count(*values)                  how many values were given (typed int | str in the stubs)
//   dict_of(key, value)             {key: value}, made with the host table's make_dict
//   add(a, b=0)                     a + b: an Int64 and an Int32, both with the Integer rule
//   scale(x, *, factor)             x * factor: numbers, factor a required keyword-only parameter
//   total(numbers)                  the sum of a list of numbers, read under a reader mark
//   size_of(mapping)                the number of entries of a dict, read under a reader mark
//   reader(text)                    a reader handle: read() answers the text, length its length
//   writer()                        a writer handle: write(text) appends, text is all of it
//   stray()                         a handle of a kind the module does not list: refused
#include <cstdint>
#include <string>

#include "vorlax/module/native.hpp"
#include "vorlax/module/python_words.hpp"

namespace kit_words {

using namespace vorlax;
using namespace vorlax::native;

// ---- declarations -----------------------------------------------------------------------------

constexpr Parameter VALUE[] = {{.name = "value", .type = ParameterType::Object, .doc = "any value"}};
// VALUE names no native rule, as any value is accepted; the body takes the raw word. KIND shares
// the same parameter list.
constexpr Function ECHO = {.name = "echo", .parameters = VALUE, .required = 1, .summary = "Return [value].",
                           .python_returns = "list[object]"};
constexpr Function KIND = {.name = "kind", .parameters = VALUE, .required = 1, .summary = "Return the value's kind.",
                           .python_returns = "str"};

// The bodies read arguments by index, so the order here is a contract: `kind` is 0 and `message`
// is 1 in fail().
constexpr Parameter FAIL_PARAMETERS[] = {
    {.name = "kind", .type = ParameterType::Text, .native = NativeRule::Text, .doc = "the error kind's name"},
    {.name = "message", .type = ParameterType::Text, .native = NativeRule::Text, .doc = "the error text"}};
constexpr Function FAIL = {.name = "fail", .parameters = FAIL_PARAMETERS, .required = 2,
                           .summary = "Fail with an error of that kind.", .python_returns = "NoReturn"};
// Keyword-only parameters take their index from this list too: fail_os() reads code as 0, filename
// as 1, kind as 2 and text as 3. Inserting or moving an entry means changing the body with it.
constexpr Parameter FAIL_OS_PARAMETERS[] = {
    {.name = "code", .type = ParameterType::Int32, .native = NativeRule::Integer, .doc = "the errno"},
    {.name = "filename", .type = ParameterType::Text, .native = NativeRule::Text, .doc = "the file, or ''"},
    {.name = "kind", .type = ParameterType::Text, .kind = ParameterKind::KeywordOnly, .native = NativeRule::Text,
     .default_text = "OSError", .doc = "the error kind's name"},
    {.name = "text", .type = ParameterType::Text, .kind = ParameterKind::KeywordOnly, .native = NativeRule::Text,
     .doc = "what was being done, or ''"}};
// Only `code` must be given. fail_os(2) therefore arrives with kind "OSError" and an empty
// filename and text.
constexpr Function FAIL_OS = {.name = "fail_os", .parameters = FAIL_OS_PARAMETERS, .required = 1,
                              .summary = "Fail as a refused system call.", .python_returns = "NoReturn"};
constexpr Parameter MESSAGE[] = {
    {.name = "message", .type = ParameterType::Text, .native = NativeRule::Text, .doc = "the error text"}};
constexpr Function FAIL_TEXT = {.name = "fail_text", .parameters = MESSAGE, .required = 1,
                                .summary = "Fail with a composed text and no kind.", .python_returns = "NoReturn"};
constexpr Parameter CODE[] = {
    {.name = "code", .type = ParameterType::Int32, .native = NativeRule::Integer, .doc = "the exit code"}};
// With no `.required`, `code` may be left out and the body then reads 0.
constexpr Function LEAVE = {.name = "leave", .parameters = CODE, .summary = "Ask to end the process.",
                            .python_returns = "NoReturn"};
// The Python type is there for the stubs; the body only counts the values and does not look at
// their types.
constexpr Function COUNT = {.name = "count", .variadic = "values", .variadic_doc = "values to count",
                            .variadic_python_type = "int | str", .summary = "Return how many values were given.",
                            .python_returns = "int"};
constexpr Parameter PAIR[] = {{.name = "key", .type = ParameterType::Object, .doc = "the key"},
                              {.name = "value", .type = ParameterType::Object, .doc = "the value"}};
constexpr Function DICT_OF = {.name = "dict_of", .parameters = PAIR, .required = 2,
                              .summary = "Return {key: value}, made through the host.",
                              .python_returns = "dict[object, object] | None"};
// The two widths differ on purpose to the caller: `a` may be any 64-bit integer, `b` only a 32-bit
// one. Their sum can still leave the range of a small integer, which add() checks.
constexpr Parameter ADD_PARAMETERS[] = {
    {.name = "a", .type = ParameterType::Int64, .native = NativeRule::Integer, .doc = "a signed 64-bit integer"},
    {.name = "b", .type = ParameterType::Int32, .native = NativeRule::Integer, .doc = "a signed 32-bit integer"}};
constexpr Function ADD = {.name = "add", .parameters = ADD_PARAMETERS, .required = 1, .summary = "Return a + b.",
                          .python_returns = "int"};
// `factor` needs its own `.required = true`, because the function's `.required = 1` speaks for the
// positional `x` alone.
constexpr Parameter SCALE_PARAMETERS[] = {
    {.name = "x", .type = ParameterType::Float, .native = NativeRule::Number, .doc = "the number"},
    {.name = "factor", .type = ParameterType::Float, .kind = ParameterKind::KeywordOnly, .native = NativeRule::Number,
     .required = true, .doc = "what it is multiplied by"}};
constexpr Function SCALE = {.name = "scale", .parameters = SCALE_PARAMETERS, .required = 1,
                            .summary = "Return x * factor.", .python_returns = "float"};
// The List rule covers the list itself, not what is in it, so total() checks each item as it goes.
constexpr Parameter NUMBERS[] = {
    {.name = "numbers", .type = ParameterType::List, .native = NativeRule::List, .doc = "a list of numbers"}};
constexpr Function TOTAL = {.name = "total", .parameters = NUMBERS, .required = 1,
                            .summary = "Return the sum of the numbers.", .python_returns = "float"};
constexpr Parameter MAPPING[] = {
    {.name = "mapping", .type = ParameterType::Dict, .native = NativeRule::Dict, .doc = "a dict"}};
constexpr Function SIZE_OF = {.name = "size_of", .parameters = MAPPING, .required = 1,
                              .summary = "Return the number of entries.", .python_returns = "int"};
// Shared by the function `reader` and the method `write`; a change here alters both.
constexpr Parameter TEXT[] = {
    {.name = "text", .type = ParameterType::Text, .native = NativeRule::Text, .doc = "the text"}};
constexpr Function READER = {.name = "reader", .parameters = TEXT, .required = 1,
                             .summary = "Return a reader handle over the text.", .python_returns = "_reader"};
constexpr Function WRITER = {.name = "writer", .summary = "Return an empty writer handle.", .python_returns = "_writer"};
// Typed as plain `object` in the stubs, since the handle it makes belongs to no listed kind that a
// stub could name.
constexpr Function STRAY = {.name = "stray", .summary = "Answer a handle of a kind the module does not list.",
                            .python_returns = "object"};
constexpr Function READ = {.name = "read", .summary = "Return the text.", .python_returns = "str"};
constexpr Function WRITE = {.name = "write", .parameters = TEXT, .required = 1,
                            .summary = "Append the text; return the length so far.", .python_returns = "int"};

// ---- the kinds of handle ------------------------------------------------------------------------

struct Reader {
    // Set once when the handle is made; neither read() nor length() changes it.
    std::string text;
};
// Starts empty and grows with each write() for as long as the handle lives.
struct Writer {
    std::string text;
};

// Declared ahead because the bodies name these kinds, while the definitions come after the method
// tables, which in turn need the bodies. The `extern` also gives the later constexpr definitions
// external linkage.
extern const HandleType READER_HANDLE;
extern const HandleType WRITER_HANDLE;
extern const HandleType UNLISTED_HANDLE;

// ---- bodies -----------------------------------------------------------------------------------

// The error kinds by name, for fail and fail_os.
bool kind_named(std::string_view name, ErrorKind& kind) {
    for (auto candidate : {ErrorKind::RuntimeError, ErrorKind::TypeError, ErrorKind::ValueError, ErrorKind::OverflowError,
                           ErrorKind::KeyError, ErrorKind::IndexError, ErrorKind::EOFError, ErrorKind::NotImplementedError,
                           ErrorKind::OSError, ErrorKind::IOError, ErrorKind::FileNotFoundError,
                           ErrorKind::FileExistsError, ErrorKind::IsADirectoryError, ErrorKind::NotADirectoryError,
                           ErrorKind::PermissionError}) {
        if (error_kind_name(candidate) == name) {
            kind = candidate;
            return true;
        }
    }
    return false;
}

// The word from the arguments is borrowed. make_list takes over one reference, so without the
// retain the list and the caller would both give up the same one.
CallResult echo(const Arguments& arguments) {
    ValueWord value = arguments.word(0);
    vorlax_retain(value);  // the list takes over one reference; the argument stays the caller's
    return result_host_value(host().make_list(&value, 1));
}

// Floats are tested first because they have no entry in NAMES; every other word is named through
// its kind number.
CallResult kind(const Arguments& arguments) {
    // Indexed by the number vorlax_kind() gives, so the order must follow those numbers: kind 0
    // gives "Int" and kind 8 gives "Str". A new kind needs its name at the matching place.
    static constexpr const char* NAMES[] = {"Int",  "Bool", "Nil",   "Symbol", "Closure", "Struct",
                                            "BigInt", "FunctionRef", "Str", "List", "Dict", "Tuple",
                                            "Set", "Bytes", "TypeRef", "Extended"};
    const ValueWord value = arguments.word(0);
    const std::string name = vorlax_is_float(value) ? "Float" : NAMES[vorlax_kind(value)];
    return result_host_value(make_str(name));
}

// Every path ends in an error. An unknown kind name becomes a ValueError with a fixed text, which
// tells it apart from an error the caller asked for, whose text is the caller's message.
CallResult fail(const Arguments& arguments) {
    ErrorKind kind;
    if (!kind_named(arguments.text(0), kind)) return result_error(Error{ErrorKind::ValueError, "no such error kind"});
    return result_error(Error{kind, arguments.text(1)});
}

// The kind is looked up first, so with an unknown name the errno, filename and text are dropped
// and a plain ValueError is answered.
CallResult fail_os(const Arguments& arguments) {
    ErrorKind kind;
    if (!kind_named(arguments.text(2), kind)) return result_error(Error{ErrorKind::ValueError, "no such error kind"});
    // The cast to int loses nothing as long as `code` stays declared Int32; a wider declaration
    // would let it cut the value.
    return result_error(Error{.kind = kind, .text = arguments.text(3), .os_error = static_cast<int>(arguments.integer(0)),
                              .filename = arguments.text(1)});
}

// No kind is passed along, unlike in fail().
CallResult fail_text(const Arguments& arguments) { return result_error_text(arguments.text(0)); }
// Narrowing to 32 bits rests on `code` being declared Int32.
CallResult leave(const Arguments& arguments) { return result_exit(static_cast<int32_t>(arguments.integer(0))); }
// The values are only counted, so no reference is taken; with none given the answer is 0.
CallResult count(const Arguments& arguments) { return result_int(static_cast<int64_t>(arguments.values().size())); }

// Key and value are passed as arrays of length one, by the address of the local words, with a
// count of 1.
CallResult dict_of(const Arguments& arguments) {
    ValueWord key = arguments.word(0), value = arguments.word(1);
    vorlax_retain(key);  // the dict takes over one reference of each
    vorlax_retain(value);
    return result_host_value(host().make_dict(&key, &value, 1));
}

// b defaults to 0, so add(5) answers 5.
CallResult add(const Arguments& arguments) {
    int64_t sum;
    // There are two limits. The builtin catches a sum that does not fit 64 bits, and only when it
    // fits are the narrower small-integer bounds compared. With a = VORLAX_SMALL_INT_MAX and b = 1
    // the addition itself succeeds, but the sum is one too large and becomes an OverflowError.
    if (__builtin_add_overflow(arguments.integer(0), arguments.integer(1), &sum) || sum < VORLAX_SMALL_INT_MIN ||
        sum > VORLAX_SMALL_INT_MAX) {
        return result_error(Error{ErrorKind::OverflowError, "the sum is no small integer"});
    }
    return result_int(sum);
}

// The product is a float held in the word itself, so no reference is counted and result_value() is
// the right way to answer it, not result_host_value().
CallResult scale(const Arguments& arguments) {
    return result_value(Immediate::number(arguments.number(0) * arguments.number(1)));
}

// Adds in double, so the answer is a float even for whole numbers: [1.5, 2.5] gives 4.0 and an
// empty list gives 0.0.
CallResult total(const Arguments& arguments) {
    double sum = 0;
    // The ListItems temporary lives until the loop ends, so its reader mark covers every step, and
    // the early return below ends it as well. The items are borrowed and are not to be released
    // here.
    for (ValueWord item : ListItems(arguments.word(0))) {
        double number;
        // A false return means the item is no number and `number` must not be used. The first such
        // item ends the call, and the sum so far is thrown away.
        if (!number_of_word(item, number)) {
            return result_error(Error{ErrorKind::TypeError, compose({"total() got a ", kind_name(item)})});
        }
        sum += number;
    }
    return result_value(Immediate::number(sum));
}

// The DictItems temporary lasts to the end of the full expression, so the size is taken while the
// mark still holds.
CallResult size_of(const Arguments& arguments) {
    return result_int(static_cast<int64_t>(DictItems(arguments.word(0)).size()));
}

// The text is copied into the Reader because the handle outlives the call whose argument it came
// from. The new object passes to the handle, and the kind's `destroy` ends it later.
CallResult reader(const Arguments& arguments) {
    return result_new_handle(READER_HANDLE, new Reader{std::string(arguments.text(0))});
}
CallResult writer(const Arguments&) { return result_new_handle(WRITER_HANDLE, new Writer{}); }
// Makes a Reader because UNLISTED_HANDLE's `destroy` deletes a Reader; the object type and the
// kind must agree even for a handle that is refused.
CallResult stray(const Arguments&) { return result_new_handle(UNLISTED_HANDLE, new Reader{"lost"}); }

// Makes a new string on each call and consumes nothing, so reading twice gives the same text.
CallResult read(HandleRef self, const Arguments&) { return result_host_value(make_str(self.get<Reader>().text)); }
// Counts the bytes of the std::string, not characters: a text with one two-byte UTF-8 letter has
// length 2.
CallResult length(HandleRef self) noexcept { return result_int(static_cast<int64_t>(self.get<Reader>().text.size())); }
// Works on the handle's own string through a reference, so the text stays for later calls. It
// answers the whole length in bytes, not the part just added: writing "ab" and then "cde" answers
// 2 and then 5.
CallResult write(HandleRef self, const Arguments& arguments) {
    std::string& text = self.get<Writer>().text;
    text += arguments.text(0);
    return result_int(static_cast<int64_t>(text.size()));
}
// The getter behind the attribute `text`. It answers a fresh string, so a value fetched earlier
// does not change with later writes. Being noexcept, it would end the process if an exception got
// out.
CallResult written(HandleRef self) noexcept { return result_host_value(make_str(self.get<Writer>().text)); }

// ---- registration tables ----------------------------------------------------------------------

constexpr MethodEntry READER_METHODS[] = {method<READ, read>()};
// An attribute is read without a call and takes no arguments, hence a getter with the handle alone
// and a type given here instead of in a Function.
constexpr HandleAttribute READER_ATTRIBUTES[] = {{.name = "length", .get = length, .python_type = "int"}};
constexpr MethodEntry WRITER_METHODS[] = {method<WRITE, write>()};
constexpr HandleAttribute WRITER_ATTRIBUTES[] = {{.name = "text", .get = written, .python_type = "str"}};

}  // namespace kit_words

namespace kit_words {

// `destroy` must delete the very type that result_new_handle() was given for this kind, here the
// Reader made in reader(); with another type the wrong destructor would run.
constexpr HandleType READER_HANDLE = {.name = "reader", .summary = "reads a text", .methods = READER_METHODS,
                                      .attributes = READER_ATTRIBUTES, .destroy = delete_object<Reader>};
// Pairs with the Writer made in writer(), and both its method and its attribute read that type
// from the handle.
constexpr HandleType WRITER_HANDLE = {.name = "writer", .summary = "gathers a text", .methods = WRITER_METHODS,
                                      .attributes = WRITER_ATTRIBUTES, .destroy = delete_object<Writer>};
// Never listed in the module: a body that answers one of these is refused.
constexpr HandleType UNLISTED_HANDLE = {.name = "unlisted", .summary = "listed nowhere", .methods = {},
                                        .attributes = {}, .destroy = delete_object<Reader>};

// A function can be called only once it is listed here; a body of the wrong signature does not
// compile. `read` and `write` are missing because they are methods and stand in the handle tables.
// `stray` is listed although its kind of handle is not, so the refusal can be reached.
constexpr FunctionEntry FUNCTIONS[] = {
    function<ECHO, echo>(),       function<KIND, kind>(),       function<FAIL, fail>(),
    function<FAIL_OS, fail_os>(), function<FAIL_TEXT, fail_text>(), function<LEAVE, leave>(),
    function<COUNT, count>(),     function<DICT_OF, dict_of>(), function<ADD, add>(),
    function<SCALE, scale>(),     function<TOTAL, total>(),     function<SIZE_OF, size_of>(),
    function<READER, reader>(),   function<WRITER, writer>(),   function<STRAY, stray>()};
// The kinds of handle the module may answer. Adding UNLISTED_HANDLE would take away what stray()
// is there to show.
constexpr const HandleType* HANDLES[] = {&READER_HANDLE, &WRITER_HANDLE};
// Both faces are built from this one definition, so a function or handle kind added to its tables
// reaches both.
constexpr ModuleDefinition MODULE = {
    .name = "kit_words",
    .version = "1.0.0",
    .attributes = {},
    .functions = FUNCTIONS,
    .handles = HANDLES,
    .invalid_handle = "ValueError: the handle was given back",
    .python_doc = "A test module that uses every part of the vorlax module kit.",
};

}  // namespace kit_words

// Macros at global scope, hence the qualified name; this one makes the native plug-in from the
// definition.
VORLAX_NATIVE_MODULE(kit_words::MODULE);
// The first argument is the CPython module's name, the same as the definition's `.name`.
VORLAX_PYTHON_FACE(kit_words, kit_words::MODULE);
