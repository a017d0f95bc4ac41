// Building values the way the VM does: heap objects in the shared layouts, owned by the caller.
//
// Every maker returns a new object (strong count 1) as an OwnedValue, and takes over every value
// passed to it: an OwnedValue moved in, or an immediate word (an int, a float, a bool, None), which
// owns nothing. The makers of plain words (`*_word`) serve the C ABI (HostApi and the host
// library's C API), whose words carry their reference by convention. Blocks are allocated through
// the runtime's allocate_block, so live_blocks() counts everything built here until the runtime
// frees it: a test that reads live_blocks() before and after sees whether all it built was freed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/operations/build_collections.h"
#include "runtime/operations/key_from_value.h"
#include "runtime/object/heap.h"
#include "runtime/object/make.h"
#include "runtime/object/owned.h"
#include "runtime/object/value.h"
#include "runtime/support/result.h"

namespace vorlax::host {

// Allocates a heap block with counts 1 and 1 and a zeroed body of `body_size` bytes; returns the body.
void* alloc_object(size_t body_size);

// A text holding a copy of `text` (capacity = length; nothing allocated when empty).
Text make_text(std::string_view text);

// One item of a literal list given to a maker: an owning word, which the new object takes over,
// or an immediate word, which owns nothing (a heap word given as a plain Value is a fatal error:
// whose reference it carries would be a guess).
class Part {
public:
    Part(OwnedValue&& value) noexcept : m_value(std::move(value)) {}
    Part(Value immediate);
    // The item, given to the new object (once).
    OwnedValue take() const noexcept { return std::move(m_value); }

private:
    mutable OwnedValue m_value;  // taken from a const initializer_list element
};

// The plain-word makers of the C ABI are the runtime's (vorlax/module/runtime.hpp: make_str_word,
// make_list_word, ...): the word returned carries the new object's one reference; the tuple and
// list makers take over one reference of each item.

// A big integer from its text in `base` (GMP's syntax: optional "-", digits), as a literal is read.
Value make_bigint_word(std::string_view digits, int base = 10);

[[nodiscard]] inline OwnedValue make_str(std::string_view text) {
    return OwnedValue::adopt(Value::from_bits(make_str_word(text)));
}
[[nodiscard]] inline OwnedValue make_bytes(std::string_view bytes) {
    return OwnedValue::adopt(Value::from_bits(make_bytes_word(bytes)));
}
// A big integer from its text in `base` (GMP's syntax: optional "-", digits).
[[nodiscard]] inline OwnedValue make_bigint(std::string_view digits, int base = 10) {
    return OwnedValue::adopt(make_bigint_word(digits, base));
}
[[nodiscard]] inline OwnedValue make_complex(double real, double imag) {
    return OwnedValue::adopt(Value::from_bits(make_complex_word(real, imag)));
}
[[nodiscard]] OwnedValue make_tuple(std::initializer_list<Part> items);
[[nodiscard]] OwnedValue make_tuple(std::vector<OwnedValue> items);
[[nodiscard]] OwnedValue make_list(std::initializer_list<Part> items);
[[nodiscard]] OwnedValue make_list(std::vector<OwnedValue> items);
[[nodiscard]] OwnedValue make_struct(std::initializer_list<Part> fields, uint32_t type_id,
                                     uint64_t instance_number = 0);

// ---- dicts and sets -----------------------------------------------------------------------------
//
// Built the way the VM builds them: each key value becomes a HashKey (key_from_value) and is
// inserted in order. A key met again keeps its first position; in a dict the later value replaces
// the earlier one, which is released. The builders take over every key and value passed to them,
// whatever the outcome; the arrays themselves stay the caller's. Struct instances can be keys only
// with a `shapes` source that gives their type's shape.

// try_make_dict and try_make_set are the runtime's (runtime/operations/build_collections.h).
using vorlax::try_make_dict;
using vorlax::try_make_set;

// What the HostApi's make_dict answers (plug-ins only ever pass strings as keys), and the same for
// sets: the new object, or, when a value cannot be a key, nil, with the reason told to the notice
// handler (plugin_host.h; HostApi has no error channel); everything passed in has been released.
Value make_dict_value(const Value* keys, const Value* values, size_t count);
Value make_set_value(const Value* items, size_t count);

// For tests: the same from literal lists; a value that cannot be a key is a fatal error.
[[nodiscard]] OwnedValue make_dict(std::initializer_list<std::pair<Part, Part>> entries,
                                   const StructShapeSource* shapes = nullptr);
[[nodiscard]] OwnedValue make_set(std::initializer_list<Part> items, const StructShapeSource* shapes = nullptr);

// ---- closures ---------------------------------------------------------------------------------

CodeObjectBlock* make_code_object(std::string_view name, std::initializer_list<Part> constants = {},
                                  std::initializer_list<Part> defaults = {});
// Appends a structured constant holding `fields` and `extra`.
void add_structured_constant(CodeObjectBlock* code, std::string_view type_name,
                             std::initializer_list<Part> fields, Part extra = Value::nil());
// A scope whose parent is `parent` (a ScopeBlock or GlobalsTableBlock per `tag`, or null for None).
ScopeBlock* make_scope(ScopeParent tag = ScopeParent::None, void* parent = nullptr, uint64_t depth = 0);
// Gives the scope an owner: `owner_name` and one new weak reference of `owner` (may be null).
void set_scope_owner(ScopeBlock* scope, std::string_view owner_name, HeapHeader* owner);
GlobalsTableBlock* make_globals_table();
// `scope` may be null; `bound` is kept only when `has_bound`.
[[nodiscard]] OwnedValue make_closure(CodeObjectBlock* code, ScopeBlock* scope, bool has_bound = false,
                                      Part bound = Value::nil());

// One more strong reference of a block (atomically for code objects and libraries).
CodeObjectBlock* retain(CodeObjectBlock* code);
ScopeBlock* retain(ScopeBlock* scope);
GlobalsTableBlock* retain(GlobalsTableBlock* table);
LoadedLibraryBlock* retain(LoadedLibraryBlock* library);

// ---- extended objects ---------------------------------------------------------------------------

// `globals` may be null.
[[nodiscard]] OwnedValue make_module(std::string_view name, GlobalsTableBlock* globals);
[[nodiscard]] OwnedValue make_meta();
// Sets an attribute of a module or meta object (`object` lent; replacing and releasing an earlier
// value).
void set_attribute(Value object, std::string_view name, Part value);
[[nodiscard]] OwnedValue make_union(std::string_view name, std::initializer_list<std::string_view> parameters = {},
                                    std::initializer_list<std::pair<std::string_view, uint64_t>> variants = {});
[[nodiscard]] OwnedValue make_named_value(std::string_view name, Part value);
[[nodiscard]] OwnedValue make_opaque();
// An extended object with any tag at or above 2^63 and nothing else.
[[nodiscard]] OwnedValue make_extended(uint64_t tag);
// A block holding what dlopen returned.
LoadedLibraryBlock* make_loaded_library(void* dl_handle);
[[nodiscard]] OwnedValue make_plugin_object(uint64_t handle, void (*release)(uint64_t), LoadedLibraryBlock* library,
                                            uint64_t spare1 = 0, uint64_t spare2 = 0);

// ---- inspection ---------------------------------------------------------------------------------

// The strong count of a heap value (for tests that check ownership).
int64_t strong_count(Value v);

// Heap blocks built and not yet freed in this program's copy of the runtime.
int64_t live_blocks();

}  // namespace vorlax::host
