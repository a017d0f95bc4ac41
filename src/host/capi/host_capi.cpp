// The C face of the host library (vorlax/host.h): a thin layer over the host in src/host/lib.
// Nothing here throws across the C boundary: C++ failures inside are either turned into error
// results or, for exhausted memory, end the process as the runtime does everywhere else.
#include "vorlax/host.h"

#include <gmp.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "host/lib/plugin_host.h"
#include "host/lib/values.h"
#include "runtime/plugin/version.h"
#include "runtime/support/utf8.h"
#include "runtime/object/block.h"
#include "runtime/operations/display.h"
#include "runtime/object/value.h"
#include "runtime/support/thread_state.h"

namespace vorlax {

// A loaded plug-in, and after vorlax_host_unload its tombstone: the record stays allocated for
// the rest of the process with `plugin` null, so that a call through the stale pointer is refused
// instead of reading freed memory. Unloaded records are chained from g_unloaded, which keeps them
// reachable (they are not leaks, and a later load never reuses their address).
struct VxHostPlugin {
    std::unique_ptr<host::Plugin> plugin;  // null once unloaded
    VxHostPlugin* next_unloaded = nullptr;
};

namespace {

std::mutex g_unloaded_mutex;
VxHostPlugin* g_unloaded = nullptr;

// The calling thread's texts, one slot per kind, so that a call of one kind never ends the life of
// a text of another: the message of a VxHostResult (replaced only by the next result that carries
// a message), the error of a failed load, and the str()/repr() text. Allocated on the thread's
// first text and freed when the thread ends (the three in the reverse order of their declaration,
// as three thread_local strings would be): the thread-local storage holds only the pointer, which
// keeps this library's within what glibc reserves for libraries loaded with dlopen.
struct ThreadTexts {
    std::string message;
    std::string load_error;
    std::string display;
};
constinit thread_local ThreadTexts* t_texts = nullptr;

void free_texts(void*) {
    delete t_texts;
    t_texts = nullptr;
}

ThreadTexts& texts() {
    if (ThreadTexts* made = t_texts) [[likely]] return *made;
    at_thread_exit(free_texts, nullptr);
    t_texts = new ThreadTexts;
    return *t_texts;
}

const char* keep(std::string& slot, std::string text) {
    slot = std::move(text);
    return slot.c_str();
}
const char* keep_text(std::string text) { return keep(texts().message, std::move(text)); }

const Value* as_values(const ValueWord* words) { return reinterpret_cast<const Value*>(words); }

VxHostResult ok_result(Value value) { return VxHostResult{VORLAX_HOST_OK, 0, value.bits(), 0, nullptr}; }

VxHostResult error_result(std::string message) {
    return VxHostResult{VORLAX_HOST_ERROR, 0, VORLAX_NIL, 0, keep_text(std::move(message))};
}

// A failed call's or builder's result as the C API's: the failure's text is kept for the caller.
[[gnu::noinline]] VxHostResult failed_result(const Failure& failure) {
    if (failure.is_exit()) {
        return VxHostResult{VORLAX_HOST_EXIT, 0, VORLAX_NIL, failure.exit_code(), keep_text(failure_text(failure))};
    }
    return error_result(failure_text(failure));
}

// A call's or a builder's result as the C API's: the caller owns the word now.
inline VxHostResult from_result(Result<OwnedValue>&& result) {
    if (result) [[likely]] return ok_result(result->release());
    return failed_result(result.error());
}

// The error result "<function><what>", for an argument the caller got wrong.
[[gnu::cold, gnu::noinline]] VxHostResult refusal_of(const char* function, const char* what) {
    return error_result(std::string(function) + what);
}

// The plug-in behind `plugin`, or null with the error result that says why there is none.
const host::Plugin* live_plugin(const VxHostPlugin* plugin, const char* function, VxHostResult* refusal) {
    if (plugin == nullptr) {
        *refusal = refusal_of(function, ": the plug-in is NULL");
        return nullptr;
    }
    if (plugin->plugin == nullptr) {
        *refusal = refusal_of(function, ": the plug-in was unloaded");
        return nullptr;
    }
    return plugin->plugin.get();
}

// Whether `array` is null while it should hold `count` elements; then *refusal says so.
[[gnu::cold, gnu::noinline]] VxHostResult null_array_refusal(size_t count, const char* function, const char* what,
                                                             const char* count_name) {
    return error_result(std::string(function) + ": " + what + " is NULL but " + count_name + " is " +
                        std::to_string(count));
}

// Whether `array` is NULL while `count` says it holds something; then `refusal` says so.
inline bool null_array(const void* array, size_t count, const char* function, const char* what, const char* count_name,
                       VxHostResult* refusal) {
    if (array != nullptr || count == 0) [[likely]] return false;
    *refusal = null_array_refusal(count, function, what, count_name);
    return true;
}

// The error result for a null keyword name at `i`.
[[gnu::cold, gnu::noinline]] VxHostResult null_keyword_refusal(const char* function, size_t i) {
    return error_result(std::string(function) + ": keyword name " + std::to_string(i) + " is NULL");
}

// The arguments of a call as the host passes them on (the caller's own arrays, nothing copied), or
// the error result that refuses them: a null array with a non-zero count, or a null keyword name.
inline bool take_arguments(const char* function, const ValueWord* args, size_t argc, const char* const* kw_names,
                           const ValueWord* kw_values, size_t kw_count, host::WordArguments& out,
                           VxHostResult* refusal) {
    if (null_array(args, argc, function, "args", "argc", refusal) ||
        null_array(kw_names, kw_count, function, "kw_names", "kw_count", refusal) ||
        null_array(kw_values, kw_count, function, "kw_values", "kw_count", refusal))
        return false;
    for (size_t i = 0; i < kw_count; ++i) {
        if (kw_names[i] == nullptr) [[unlikely]] {
            *refusal = null_keyword_refusal(function, i);
            return false;
        }
    }
    out = {argc == 0 ? nullptr : args, argc, kw_count == 0 ? nullptr : kw_names, kw_count == 0 ? nullptr : kw_values,
           kw_count};
    return true;
}

// Releases the `count` words of `words` (when not null): a builder that refuses its input still
// takes over what it was given.
void release_words(const ValueWord* words, size_t count) {
    if (words == nullptr) return;
    for (size_t i = 0; i < count; ++i) drop_ref(Value::from_bits(words[i]));
}

}  // namespace

extern "C" {

const char* vorlax_host_version(void) { return VORLAX_MODULE_VERSION; }

const HostApi* vorlax_host_api(void) { return &host::host_api(); }

void vorlax_host_set_notice_handler(void (*handler)(const char* line, void* context), void* context) {
    host::set_notice_handler(handler, context);
}

VxHostPlugin* vorlax_host_load(const char* path, const char** error) {
    const char* refused = path == nullptr  ? "vorlax_host_load: the plug-in path is NULL"
                          : *path == '\0' ? "vorlax_host_load: the plug-in path is empty"
                                           : nullptr;
    if (refused != nullptr) {
        const char* text = keep(texts().load_error, refused);
        if (error != nullptr) *error = text;
        return nullptr;
    }
    auto plugin = host::Plugin::open(path);
    if (!plugin) {
        const char* text = keep(texts().load_error, failure_text(plugin.error()));
        if (error != nullptr) *error = text;
        return nullptr;
    }
    return new VxHostPlugin{std::move(plugin).value()};
}

void vorlax_host_unload(VxHostPlugin* plugin) {
    if (plugin == nullptr) return;
    std::lock_guard lock(g_unloaded_mutex);
    if (plugin->plugin == nullptr) return;  // unloaded before: its tombstone
    plugin->plugin.reset();
    plugin->next_unloaded = g_unloaded;
    g_unloaded = plugin;
}

const PluginDescriptor* vorlax_host_descriptor(const VxHostPlugin* plugin) {
    if (plugin == nullptr || plugin->plugin == nullptr) return nullptr;
    return &plugin->plugin->descriptor();
}

int vorlax_host_attribute(const VxHostPlugin* plugin, const char* name, ValueWord* value) {
    if (value != nullptr) *value = VORLAX_NIL;
    if (plugin == nullptr || plugin->plugin == nullptr || name == nullptr) return -1;
    std::optional<Value> found = plugin->plugin->attribute(name);
    if (value != nullptr && found) *value = found->bits();
    return found ? 1 : 0;
}

VxHostResult vorlax_host_call(const VxHostPlugin* plugin, const char* function, const ValueWord* args, size_t argc,
                              const char* const* kw_names, const ValueWord* kw_values, size_t kw_count) {
    constexpr const char* self = "vorlax_host_call";
    VxHostResult refusal{};
    const host::Plugin* module = live_plugin(plugin, self, &refusal);
    if (module == nullptr) return refusal;
    if (function == nullptr) [[unlikely]] return refusal_of(self, ": the function name is NULL");
    host::WordArguments arguments;
    if (!take_arguments(self, args, argc, kw_names, kw_values, kw_count, arguments, &refusal)) return refusal;
    return from_result(module->call_words(function, arguments));
}

VxHostResult vorlax_host_call_method(ValueWord object, const char* method, const ValueWord* args, size_t argc,
                                     const char* const* kw_names, const ValueWord* kw_values, size_t kw_count) {
    constexpr const char* self = "vorlax_host_call_method";
    if (method == nullptr) [[unlikely]] return refusal_of(self, ": the method name is NULL");
    VxHostResult refusal{};
    host::WordArguments arguments;
    if (!take_arguments(self, args, argc, kw_names, kw_values, kw_count, arguments, &refusal)) return refusal;
    return from_result(host::call_method_words(Value::from_bits(object), method, arguments));
}

VxHostResult vorlax_host_get_attr(ValueWord object, const char* name) {
    if (name == nullptr) return error_result("vorlax_host_get_attr: the attribute name is NULL");
    return from_result(host::get_attr(Value::from_bits(object), name));
}

int vorlax_host_has_attr(ValueWord object, const char* name) {
    return name != nullptr && host::has_attr(Value::from_bits(object), name) ? 1 : 0;
}

int vorlax_host_is_plugin_object(ValueWord value) { return host::is_plugin_object(Value::from_bits(value)) ? 1 : 0; }

VxHostResult vorlax_host_make_str_checked(const char* utf8, size_t length) {
    constexpr const char* self = "vorlax_host_make_str";
    VxHostResult refusal{};
    if (null_array(utf8, length, self, "utf8", "length", &refusal)) return refusal;
    std::string_view text(utf8 == nullptr ? "" : utf8, length);
    if (size_t bad = valid_utf8_prefix(text); bad != text.size()) {
        return error_result(std::string(self) + ": ill-formed UTF-8 at byte " + std::to_string(bad) + " of " +
                            std::to_string(length));
    }
    return ok_result(Value::from_bits(make_str_word(text)));
}

ValueWord vorlax_host_make_str(const char* utf8, size_t length) {
    if (utf8 == nullptr && length != 0) return VORLAX_NIL;
    std::string_view text(utf8 == nullptr ? "" : utf8, length);
    if (!is_valid_utf8(text)) return VORLAX_NIL;
    return make_str_word(text);
}

ValueWord vorlax_host_make_str_lossy(const char* utf8, size_t length) {
    if (utf8 == nullptr && length != 0) return VORLAX_NIL;
    std::string_view text(utf8 == nullptr ? "" : utf8, length);
    if (is_valid_utf8(text)) return make_str_word(text);
    return make_str_word(decode_utf8_lossy(text));
}

ValueWord vorlax_host_make_bytes(const uint8_t* data, size_t length) {
    if (data == nullptr && length != 0) return VORLAX_NIL;
    return make_bytes_word({data == nullptr ? "" : reinterpret_cast<const char*>(data), length});
}

ValueWord vorlax_host_make_int(int64_t n) {
    if (n >= Value::SMALL_INT_MIN && n <= Value::SMALL_INT_MAX) return Value::integer(n).bits();
    return host::make_bigint_word(std::to_string(n)).bits();
}

ValueWord vorlax_host_make_int_text(const char* digits, int base) {
    if (digits == nullptr || base < 2 || base > 36) return VORLAX_NIL;
    // GMP skips white space anywhere in the text; a number here is an optional "-" and digits only.
    std::string_view text(digits);
    std::string_view unsigned_part = text.starts_with('-') ? text.substr(1) : text;
    if (unsigned_part.empty()) return VORLAX_NIL;
    for (char c : unsigned_part) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return VORLAX_NIL;
    }
    mpz_t number;
    if (mpz_init_set_str(number, digits, base) != 0) {
        mpz_clear(number);
        return VORLAX_NIL;
    }
    ValueWord word = VORLAX_NIL;
    if (mpz_fits_slong_p(number)) {
        word = vorlax_host_make_int(mpz_get_si(number));
    } else {
        char* decimal = mpz_get_str(nullptr, 10, number);
        word = host::make_bigint_word(decimal).bits();
        void (*free_digits)(void*, size_t);
        mp_get_memory_functions(nullptr, nullptr, &free_digits);
        free_digits(decimal, std::char_traits<char>::length(decimal) + 1);
    }
    mpz_clear(number);
    return word;
}

ValueWord vorlax_host_make_complex(double real, double imag) { return make_complex_word(real, imag); }

ValueWord vorlax_host_make_tuple(const ValueWord* items, size_t count) {
    if (items == nullptr && count != 0) return VORLAX_NIL;
    return make_tuple_word(items, count);
}

ValueWord vorlax_host_make_list(const ValueWord* items, size_t count) {
    if (items == nullptr && count != 0) return VORLAX_NIL;
    return make_list_word(items, count);
}

VxHostResult vorlax_host_make_dict(const ValueWord* keys, const ValueWord* values, size_t count) {
    VxHostResult refusal{};
    if (null_array(keys, count, "vorlax_host_make_dict", "keys", "count", &refusal) ||
        null_array(values, count, "vorlax_host_make_dict", "values", "count", &refusal)) {
        release_words(keys, count);
        release_words(values, count);
        return refusal;
    }
    return from_result(host::try_make_dict(as_values(keys), as_values(values), count));
}

VxHostResult vorlax_host_make_set(const ValueWord* items, size_t count) {
    VxHostResult refusal{};
    if (null_array(items, count, "vorlax_host_make_set", "items", "count", &refusal)) return refusal;
    return from_result(host::try_make_set(as_values(items), count));
}

void vorlax_host_retain(ValueWord value) { add_ref(Value::from_bits(value)); }

void vorlax_host_release(ValueWord value) { drop_ref(Value::from_bits(value)); }

const char* vorlax_host_to_str(ValueWord value, size_t* length) {
    std::string& slot = texts().display;
    const char* text = keep(slot, to_str(Value::from_bits(value)));
    if (length != nullptr) *length = slot.size();
    return text;
}

const char* vorlax_host_to_repr(ValueWord value, size_t* length) {
    std::string& slot = texts().display;
    const char* text = keep(slot, to_repr(Value::from_bits(value)));
    if (length != nullptr) *length = slot.size();
    return text;
}

int64_t vorlax_host_live_blocks(void) { return live_blocks() - host::attribute_blocks(); }

int64_t vorlax_host_attribute_blocks(void) { return host::attribute_blocks(); }

}  // extern "C"

}  // namespace vorlax
