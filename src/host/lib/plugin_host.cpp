#include "host/lib/plugin_host.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <atomic>
#include <mutex>
#include <unordered_set>

#include "host/lib/values.h"
#include "runtime/collections/dict.h"
#include "runtime/operations/destroy.h"
#include "runtime/support/fatal.h"

namespace vorlax::host {

namespace {

// ---- the HostApi --------------------------------------------------------------------------------

const Value* as_values(const ValueWord* words) { return reinterpret_cast<const Value*>(words); }

ValueWord api_make_str(const char* utf8, size_t length) noexcept { return make_str_word({utf8, length}); }

ValueWord api_make_bytes(const uint8_t* data, size_t length) noexcept {
    return make_bytes_word({reinterpret_cast<const char*>(data), length});
}

ValueWord api_make_list(const ValueWord* items, size_t count) noexcept {
    return make_list_word(items, count);
}

ValueWord api_make_dict(const ValueWord* keys, const ValueWord* values, size_t count) noexcept {
    return make_dict_value(as_values(keys), as_values(values), count).bits();
}

constexpr HostApi HOST_API = {
    .make_str = api_make_str,
    .make_bytes = api_make_bytes,
    .make_list = api_make_list,
    .make_dict = api_make_dict,
};

// ---- attribute values -----------------------------------------------------------------------

// The host owns the attribute values of every descriptor it has loaded. A descriptor is built
// once and never changes, so its values are kept for the rest of the process and released when
// the process ends. A word already held cannot name a new object, so each value is taken once
// however often its library is opened.
//
// The blocks these values hold are counted as they are taken (attribute_blocks), so that a leak
// check can tell the process-long snapshot from blocks a program forgot to release.
class AttributeValues {
public:
    void take(const PluginDescriptor& descriptor) {
        std::lock_guard lock(m_mutex);
        for (uint32_t i = 0; i < descriptor.attr_count; ++i) {
            const AttrEntry& entry = descriptor.attrs[i];
            if (entry.kind == ATTR_HOST_VALUE && m_words.insert(entry.value).second) {
                m_values.push_back(Value::from_bits(entry.value));
                count_blocks(Value::from_bits(entry.value));
            }
        }
    }
    int64_t blocks() const { return m_blocks.load(std::memory_order_relaxed); }
    ~AttributeValues() {
        for (Value v : m_values) drop_ref(v);
    }

private:
    // Counts the heap blocks reachable from `root` that no value taken before reaches: the objects
    // and the key arrays of tuple keys, each once. Walked from a work list (values may nest deep).
    void count_blocks(Value root) {
        struct Item {
            Value value;
            const HashKey* key;  // when not null, a key to walk instead of `value`
        };
        std::vector<Item> pending{{root, nullptr}};
        auto push_key = [&](const HashKey& key) { pending.push_back({Value::nil(), &key}); };
        while (!pending.empty()) {
            Item item = pending.back();
            pending.pop_back();
            if (item.key != nullptr) {
                const HashKey& key = *item.key;
                if (key.tag == HashKeyTag::Str || key.tag == HashKeyTag::BigInt) {
                    pending.push_back({Value::heap(key.tag == HashKeyTag::Str ? ValueKind::Str : ValueKind::BigInt,
                                                   reinterpret_cast<const void*>(key.a)),
                                       nullptr});
                } else if ((key.tag == HashKeyTag::Tuple || key.tag == HashKeyTag::Struct) && key.a != 0) {
                    if (!m_seen.insert(key.a).second) continue;
                    m_blocks.fetch_add(1, std::memory_order_relaxed);
                    for (const HashKey& element : key_elements(key)) push_key(element);
                }
                continue;
            }
            Value v = item.value;
            if (!v.is_heap() || !m_seen.insert(reinterpret_cast<uintptr_t>(v.body())).second) continue;
            m_blocks.fetch_add(1, std::memory_order_relaxed);
            switch (v.kind()) {
            case ValueKind::List: {
                auto* list = v.body_as<ListBody>();
                for (uint64_t i = 0; i < list->length; ++i) pending.push_back({list->items[i], nullptr});
                break;
            }
            case ValueKind::Tuple: {
                auto* tuple = v.body_as<TupleBody>();
                for (uint64_t i = 0; i < tuple->count; ++i) pending.push_back({tuple->items[i], nullptr});
                break;
            }
            case ValueKind::Dict:
                for (const DictEntry& entry : v.body_as<DictBody>()->map) {
                    push_key(entry.key);
                    pending.push_back({entry.value, nullptr});
                }
                break;
            case ValueKind::Set:
                for (const SetEntry& entry : v.body_as<SetBody>()->map) push_key(entry.key);
                break;
            default:  // strings, bytes, numbers: one block; HostApi makes nothing else
                break;
            }
        }
    }

    std::mutex m_mutex;
    std::unordered_set<uint64_t> m_words;
    std::vector<Value> m_values;  // in the order taken
    std::unordered_set<uintptr_t> m_seen;
    std::atomic<int64_t> m_blocks{0};
};

AttributeValues& attribute_values() {
    static AttributeValues values;
    return values;
}

// ---- loading ------------------------------------------------------------------------------------


// A failure with the text `message`.
Unexpected<Failure> failure(const std::string& message) { return fail(Failure::composed(message)); }

// Whether `descriptor` can be used; the failure says why not.
Result<> check_descriptor(const std::string& path, const PluginDescriptor* descriptor) {
    char text[256];
    if (descriptor == nullptr) return failure(path + ": vorlax_plugin_init returned no descriptor");
    if (descriptor->magic != PLUGIN_MAGIC) {
        std::snprintf(text, sizeof text, "is not a vorlax plug-in: its descriptor starts with magic 0x%08" PRIX32
                      ", not 0x%08X (\"VXPT\")", descriptor->magic, PLUGIN_MAGIC);
        return failure(path + " " + text);
    }
    if (descriptor->abi_version != PLUGIN_ABI_VERSION) {
        std::snprintf(text, sizeof text, "speaks plug-in ABI version %" PRIu32 ", this host speaks version %d",
                      descriptor->abi_version, PLUGIN_ABI_VERSION);
        return failure(path + " " + text);
    }
    if (descriptor->call == nullptr) return failure(path + ": the plug-in descriptor has no call callback");
    return {};
}

// ---- results --------------------------------------------------------------------------------

// What a call answered, its texts copied out: every answer but the common one (below).
[[gnu::noinline]] Result<OwnedValue> other_outcome(const CallResult& result, const PluginDescriptor* descriptor,
                                                   LoadedLibraryBlock* library) {
    switch (result.status) {
    case STATUS_OK:
        if (result.kind == KIND_HANDLE) return make_plugin_object(descriptor, library, result.value);
        // Made through HOST_API: ours now.
        if (result.kind == KIND_HOST_VALUE) return OwnedValue::adopt(Value::from_bits(result.value));
        if (result.kind == KIND_VALUE) {
            Value word = Value::from_bits(result.value);
            // Not ours to release: a word that claims to be an immediate and is not is refused as it is.
            if (word.is_heap()) return failure("the plug-in answered a heap value as an immediate");
            return OwnedValue::adopt(word);
        }
        return failure("the plug-in answered an unknown result kind " + std::to_string(result.kind));
    case STATUS_ERROR:
        return failure(result.message != nullptr ? result.message : "");
    case STATUS_EXIT:
        return fail(Failure::exit(static_cast<int64_t>(result.value), result.message != nullptr ? result.message : ""));
    default:
        return failure("the plug-in answered an unknown status " + std::to_string(result.status));
    }
}

// What a call answered. Most calls answer a value made through HOST_API, which is ours now as it
// stands; that path stays small enough to be inlined into every call.
inline Result<OwnedValue> to_outcome(const CallResult& result, const PluginDescriptor* descriptor,
                                     LoadedLibraryBlock* library) {
    if (result.status == STATUS_OK && result.kind == KIND_HOST_VALUE) [[likely]] {
        return OwnedValue::adopt(Value::from_bits(result.value));
    }
    return other_outcome(result, descriptor, library);
}

// The host's keyword arguments as the two parallel arrays of the ABI.
struct KeywordArrays {
    explicit KeywordArrays(std::span<const KeywordArg> keywords) {
        if (keywords.empty()) return;  // most calls
        names.reserve(keywords.size());
        values.reserve(keywords.size());
        for (const KeywordArg& keyword : keywords) {
            names.push_back(keyword.name.c_str());
            values.push_back(Value(keyword.value).bits());
        }
    }
    // `args` and these keywords as the ABI's arrays; they live as long as this object and `args`.
    WordArguments with(std::span<const Value> args) const {
        return {args.empty() ? nullptr : reinterpret_cast<const ValueWord*>(args.data()), args.size(),
                names.empty() ? nullptr : names.data(), values.empty() ? nullptr : values.data(), names.size()};
    }
    std::vector<const char*> names;
    std::vector<ValueWord> values;
};

PluginObjectBody* plugin_object_body(Value v) { return is_plugin_object(v) ? v.body_as<PluginObjectBody>() : nullptr; }

const PluginDescriptor* descriptor_of(const PluginObjectBody* body) {
    return reinterpret_cast<const PluginDescriptor*>(static_cast<uintptr_t>(body->spare1));
}

// ---- the thread that owns a handle ----------------------------------------------------------------
//
// A handle is a number in a table of the thread that received it (io's files are per thread): the
// same number on another thread names that thread's object, if any. So the host records the
// receiving thread in the plug-in object's second spare word (a number each thread draws on first
// use, never 0) and passes the handle to the plug-in on that thread only.

// The thread's token, the runtime's (vorlax/module/runtime.hpp), is the number.
uint64_t this_thread_number() { return thread_token(); }

// Objects that record no thread (spare2 0: made by hand, not from a call's result) pass everywhere.
bool usable_here(const PluginObjectBody& body) { return body.spare2 == 0 || body.spare2 == this_thread_number(); }

constexpr const char* FOREIGN_THREAD = "this handle belongs to another thread: a handle is used only on the thread "
                                       "that received it";

// Gives a dying plug-in object's handle back, on its own thread only. A release on another thread
// would close that thread's unrelated object with the same number, so it is refused loudly: a
// debug build stops, a release build says so on standard error and leaves the handle with its
// thread, whose table closes it when the thread ends.
void release_on_its_thread(PluginObjectBody& body) noexcept {
    if (body.release == nullptr) return;
    if (usable_here(body)) {
        body.release(body.handle);
        return;
    }
#ifndef NDEBUG
    fatal("handle %" PRIu64 " released on a thread other than the one that received it", body.handle);
#else
    notice("handle " + std::to_string(body.handle) + " released on a thread other than the one that received it; "
           "refused, the handle stays with its thread");
#endif
}

}  // namespace

const HostApi& host_api() { return HOST_API; }

namespace {
std::atomic<NoticeHandler> g_notice_handler{nullptr};
std::atomic<void*> g_notice_context{nullptr};
}  // namespace

void set_notice_handler(NoticeHandler handler, void* context) {
    g_notice_context.store(context, std::memory_order_relaxed);
    g_notice_handler.store(handler, std::memory_order_release);
}

void notice(const std::string& line) {
    if (NoticeHandler handler = g_notice_handler.load(std::memory_order_acquire)) {
        handler(line.c_str(), g_notice_context.load(std::memory_order_relaxed));
    }
}

int64_t attribute_blocks() { return attribute_values().blocks(); }

Result<std::unique_ptr<Plugin>> Plugin::open(const std::string& path) {
    // dlopen would answer an empty path with the program itself.
    if (path.empty()) return fail(Failure::described("cannot load plug-in: the path is empty"));
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        return failure("cannot load plug-in " + path + ": " + (reason != nullptr ? reason : "unknown error"));
    }
    auto* init = reinterpret_cast<decltype(&vorlax_plugin_init)>(dlsym(handle, "vorlax_plugin_init"));
    if (init == nullptr) {
        dlclose(handle);
        return failure(path + " is not a vorlax plug-in: it does not export vorlax_plugin_init");
    }
    const PluginDescriptor* descriptor = init(&HOST_API);
    if (Result<> usable = check_descriptor(path, descriptor); !usable) {
        dlclose(handle);
        return fail(usable.error());
    }
    attribute_values().take(*descriptor);
    return std::unique_ptr<Plugin>(new Plugin(make_loaded_library(handle), descriptor));
}

Plugin::~Plugin() { drop_loaded_library(m_library); }

std::vector<std::string_view> Plugin::function_names() const {
    return {m_descriptor->func_names, m_descriptor->func_names + m_descriptor->func_count};
}

std::optional<Value> Plugin::attribute(std::string_view name) const {
    for (uint32_t i = 0; i < m_descriptor->attr_count; ++i) {
        if (name == m_descriptor->attrs[i].name) return Value::from_bits(m_descriptor->attrs[i].value);
    }
    return std::nullopt;
}

Result<OwnedValue> Plugin::call(const char* function, std::span<const Value> args, std::span<const KeywordArg> keywords) const {
    return call_words(function, KeywordArrays(keywords).with(args));
}

Result<OwnedValue> Plugin::call_words(const char* function, const WordArguments& a) const {
    CallResult result = m_descriptor->call(function, a.args, a.argc, a.kw_names, a.kw_values, a.kw_count);
    return to_outcome(result, m_descriptor, m_library);
}

OwnedValue make_plugin_object(const PluginDescriptor* descriptor, LoadedLibraryBlock* library, uint64_t handle) {
    set_plugin_release_hook(release_on_its_thread);
    // The descriptor travels in the object's first spare word, so methods can be called on it; the
    // receiving thread in the second.
    return make_plugin_object(handle, descriptor->release, library != nullptr ? retain(library) : nullptr,
                              reinterpret_cast<uintptr_t>(descriptor), this_thread_number());
}

bool is_plugin_object(LentValue lent) {
    Value v = lent;
    return v.is(ValueKind::Extended) && extended_tag(v.body()) == EXTENDED_PLUGIN_OBJECT;
}

const LoadedLibraryBlock* plugin_object_library(LentValue object) {
    const PluginObjectBody* body = plugin_object_body(object);
    return body != nullptr ? body->library : nullptr;
}

Result<OwnedValue> call_method(LentValue object, const char* method, std::span<const Value> args,
                               std::span<const KeywordArg> keywords) {
    return call_method_words(object, method, KeywordArrays(keywords).with(args));
}

Result<OwnedValue> call_method_words(LentValue object, const char* method, const WordArguments& a) {
    PluginObjectBody* body = plugin_object_body(object);
    if (body == nullptr) [[unlikely]] return failure("not a plug-in object");
    if (!usable_here(*body)) [[unlikely]] return failure(FOREIGN_THREAD);
    const PluginDescriptor* descriptor = descriptor_of(body);
    if (descriptor->call_method == nullptr) [[unlikely]] {
        return failure(std::string(descriptor->name) + " objects have no methods");
    }
    CallResult result = descriptor->call_method(body->handle, method, a.args, a.argc, a.kw_names, a.kw_values,
                                                a.kw_count);
    return to_outcome(result, descriptor, body->library);
}

Result<OwnedValue> get_attr(LentValue object, const char* name) {
    PluginObjectBody* body = plugin_object_body(object);
    if (body == nullptr) return failure("not a plug-in object");
    if (!usable_here(*body)) return failure(FOREIGN_THREAD);
    const PluginDescriptor* descriptor = descriptor_of(body);
    if (descriptor->get_attr == nullptr) return failure(std::string(descriptor->name) + " objects have no attributes");
    return to_outcome(descriptor->get_attr(body->handle, name), descriptor, body->library);
}

bool has_attr(LentValue object, const char* name) {
    PluginObjectBody* body = plugin_object_body(object);
    if (body == nullptr || !usable_here(*body)) return false;
    const PluginDescriptor* descriptor = descriptor_of(body);
    return descriptor->has_attr != nullptr && descriptor->has_attr(body->handle, name) != 0;
}

}  // namespace vorlax::host
