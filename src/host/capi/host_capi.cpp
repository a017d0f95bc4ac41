// The C face of the host library (vorlax/host.h): a thin layer over the host in src/host/lib.
// Nothing here throws across the C boundary: C++ failures inside are either turned into error
// results or, for exhausted memory, end the process as the runtime does everywhere else.
#include "vorlax/host.h"

#include <gmp.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "host/lib/plugin_host.h"
#include "host/lib/values.h"
#include "runtime/plugin/version.h"
#include "runtime/object/block.h"
#include "runtime/operations/display.h"
#include "runtime/object/value.h"

namespace vorlax {

struct VxHostPlugin {
    std::unique_ptr<host::Plugin> plugin;
};

namespace {

// The calling thread's last text handed out (load errors, messages, display texts).
thread_local std::string t_text;

const char* keep_text(std::string text) {
    t_text = std::move(text);
    return t_text.c_str();
}

const Value* as_values(const ValueWord* words) { return reinterpret_cast<const Value*>(words); }

VxHostResult ok_result(Value value) { return VxHostResult{VORLAX_HOST_OK, 0, value.bits(), 0, nullptr}; }

VxHostResult error_result(std::string message) {
    return VxHostResult{VORLAX_HOST_ERROR, 0, VORLAX_NIL, 0, keep_text(std::move(message))};
}

VxHostResult from_outcome(host::Outcome outcome) {
    switch (outcome.status) {
    case host::Outcome::Status::Ok: return ok_result(outcome.value.release());  // the caller owns the word now
    case host::Outcome::Status::Exit:
        return VxHostResult{VORLAX_HOST_EXIT, 0, VORLAX_NIL, outcome.exit_code, keep_text(std::move(outcome.message))};
    case host::Outcome::Status::Error: break;
    }
    return error_result(std::move(outcome.message));
}

std::vector<host::KeywordArg> keywords(const char* const* names, const ValueWord* values, size_t count) {
    std::vector<host::KeywordArg> out;
    if (names == nullptr || values == nullptr) return out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) out.push_back({names[i] == nullptr ? "" : names[i], Value::from_bits(values[i])});
    return out;
}

VxHostResult from_built(host::BuiltCollection built) {
    return built.ok() ? ok_result(built.value.release()) : error_result(std::move(built.error));
}

}  // namespace

extern "C" {

const char* vorlax_host_version(void) { return VORLAX_MODULE_VERSION; }

const HostApi* vorlax_host_api(void) { return &host::host_api(); }

VxHostPlugin* vorlax_host_load(const char* path, const char** error) {
    auto plugin = host::Plugin::open(path == nullptr ? std::string() : std::string(path));
    if (!plugin) {
        const char* text = keep_text(std::move(plugin).error());
        if (error != nullptr) *error = text;
        return nullptr;
    }
    return new VxHostPlugin{std::move(plugin).value()};
}

void vorlax_host_unload(VxHostPlugin* plugin) { delete plugin; }

const PluginDescriptor* vorlax_host_descriptor(const VxHostPlugin* plugin) { return &plugin->plugin->descriptor(); }

int vorlax_host_attribute(const VxHostPlugin* plugin, const char* name, ValueWord* value) {
    std::optional<Value> found = plugin->plugin->attribute(name);
    if (value != nullptr) *value = found ? found->bits() : VORLAX_NIL;
    return found ? 1 : 0;
}

VxHostResult vorlax_host_call(const VxHostPlugin* plugin, const char* function, const ValueWord* args, size_t argc,
                              const char* const* kw_names, const ValueWord* kw_values, size_t kw_count) {
    auto kw = keywords(kw_names, kw_values, kw_count);
    return from_outcome(plugin->plugin->call(function, {as_values(args), argc}, kw));
}

VxHostResult vorlax_host_call_method(ValueWord object, const char* method, const ValueWord* args, size_t argc,
                                     const char* const* kw_names, const ValueWord* kw_values, size_t kw_count) {
    auto kw = keywords(kw_names, kw_values, kw_count);
    return from_outcome(host::call_method(Value::from_bits(object), method, {as_values(args), argc}, kw));
}

VxHostResult vorlax_host_get_attr(ValueWord object, const char* name) {
    return from_outcome(host::get_attr(Value::from_bits(object), name));
}

int vorlax_host_has_attr(ValueWord object, const char* name) {
    return host::has_attr(Value::from_bits(object), name) ? 1 : 0;
}

int vorlax_host_is_plugin_object(ValueWord value) { return host::is_plugin_object(Value::from_bits(value)) ? 1 : 0; }

ValueWord vorlax_host_make_str(const char* utf8, size_t length) { return host::make_str({utf8, length}).bits(); }

ValueWord vorlax_host_make_bytes(const uint8_t* data, size_t length) {
    return host::make_bytes({reinterpret_cast<const char*>(data), length}).bits();
}

ValueWord vorlax_host_make_int(int64_t n) {
    if (n >= Value::SMALL_INT_MIN && n <= Value::SMALL_INT_MAX) return Value::integer(n).bits();
    return host::make_bigint(std::to_string(n)).bits();
}

ValueWord vorlax_host_make_int_text(const char* digits, int base) {
    if (digits == nullptr || base < 2 || base > 36) return VORLAX_NIL;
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
        word = host::make_bigint(decimal).bits();
        void (*free_digits)(void*, size_t);
        mp_get_memory_functions(nullptr, nullptr, &free_digits);
        free_digits(decimal, std::char_traits<char>::length(decimal) + 1);
    }
    mpz_clear(number);
    return word;
}

ValueWord vorlax_host_make_complex(double real, double imag) { return host::make_complex(real, imag).bits(); }

ValueWord vorlax_host_make_tuple(const ValueWord* items, size_t count) {
    return host::make_tuple(as_values(items), count).bits();
}

ValueWord vorlax_host_make_list(const ValueWord* items, size_t count) {
    return host::make_list(as_values(items), count).bits();
}

VxHostResult vorlax_host_make_dict(const ValueWord* keys, const ValueWord* values, size_t count) {
    return from_built(host::try_make_dict(as_values(keys), as_values(values), count));
}

VxHostResult vorlax_host_make_set(const ValueWord* items, size_t count) {
    return from_built(host::try_make_set(as_values(items), count));
}

void vorlax_host_retain(ValueWord value) { add_ref(Value::from_bits(value)); }

void vorlax_host_release(ValueWord value) { drop_ref(Value::from_bits(value)); }

const char* vorlax_host_to_str(ValueWord value, size_t* length) {
    const char* text = keep_text(to_str(Value::from_bits(value)));
    if (length != nullptr) *length = t_text.size();
    return text;
}

const char* vorlax_host_to_repr(ValueWord value, size_t* length) {
    const char* text = keep_text(to_repr(Value::from_bits(value)));
    if (length != nullptr) *length = t_text.size();
    return text;
}

int64_t vorlax_host_live_blocks(void) { return live_blocks(); }

}  // extern "C"

}  // namespace vorlax
