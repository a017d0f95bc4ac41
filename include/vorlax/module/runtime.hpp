// The runtime every module links (part of the module kit: C++20, installed under
// include/vorlax/module/). Its definitions are in the static, position-independent library
// libvorlax_runtime.a (the CMake target vorlax::runtime, which vorlax_add_module links): the value
// rules of the language, each written once, which io and sys run on as every other module does.
//
//   truth          is_truthy
//   text           is_valid_utf8, append_utf8_lossy, decode_utf8_lossy, count_code_points
//   display        to_str, to_repr, append_str, append_repr (the texts io's print writes)
//   values         make_*_word: values made by this library's own runtime, with the block layouts
//                  of vorlax/heap.h (what a host's would be); release_word, retain_word
//   keys           key_of_word (the key a value becomes in a dict or set), dict_put_word,
//                  set_add_word, next_hash_keys
//   failures       store_error_text (the calling thread's error text), fatal
//
// Everything works on value words as vorlax/value.h lays them out. A word passed in is lent unless
// the function says it takes it over; a word answered is owned by the caller. Each library links its
// own copy (hidden, bound to itself): two modules in one process never share the state below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vorlax/heap.h"
#include "vorlax/keys.h"
#include "vorlax/plugin.h"
#include "vorlax/value.h"

namespace vorlax {

// ---- truth and text ---------------------------------------------------------------------------

// The language's truth test: false for nil, false, integer 0, +0.0 and -0.0, a zero big integer,
// the empty string, bytes, tuple, list, dict and set, and the complex number 0j; true otherwise.
// A list, dict or set under the VM's writer mark ends the process with a diagnostic.
bool is_truthy(ValueWord word) noexcept;

// Whether `bytes` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes) noexcept;
// Appends `bytes` as UTF-8, each maximal ill-formed subpart replaced by one U+FFFD (the Unicode
// Standard's recommended practice, as Python's "replace" error handler does).
void append_utf8_lossy(std::string_view bytes, std::string& out);
std::string decode_utf8_lossy(std::string_view bytes);
// The number of code points in well-formed UTF-8.
size_t count_code_points(std::string_view utf8) noexcept;

// ---- display ----------------------------------------------------------------------------------

// The str text of a value (what print writes) and its repr (how it shows inside a container).
// Both give back every reference they take; nesting deeper than 200 displays "[...]".
std::string to_str(ValueWord word);
std::string to_repr(ValueWord word);
void append_str(std::string& out, ValueWord word);
void append_repr(std::string& out, ValueWord word);
// The name of the value's type as the language's messages give it: "int", "str", "list", ...
const char* kind_name(ValueWord word) noexcept;

// ---- values made by this library's runtime ------------------------------------------------------

// New values with counts 1 and 1, owned by the caller. The makers of containers take over the
// references of the words they are given.
ValueWord make_str_word(std::string_view utf8) noexcept;
ValueWord make_bytes_word(std::string_view bytes) noexcept;
ValueWord make_tuple_word(const ValueWord* items, size_t count) noexcept;
ValueWord make_list_word(const ValueWord* items, size_t count) noexcept;
ValueWord make_complex_word(double real, double imag) noexcept;
// A big integer of `count` 64-bit limbs, least significant first (the top one not 0), negated when
// asked. A number that fits a small integer is still made a big integer.
ValueWord make_bigint_word(const uint64_t* limbs, size_t count, bool negative) noexcept;
// The dict of the pairs keys[i] -> values[i] and the set of the items, built as the VM builds
// them (each value becomes a key, inserted in order: a repeated key keeps its first place and its
// last value), with the next key pair of the calling thread. Every word is taken over; when one of
// them cannot be a key the answer is nil, with everything released. (count 0: an empty one.)
ValueWord make_dict_word(const ValueWord* keys, const ValueWord* values, size_t count) noexcept;
ValueWord make_set_word(const ValueWord* items, size_t count) noexcept;
// dict[key] = value on a dict this library made, taking over both words: a new key goes to the
// end, a present one keeps its place and takes the value. false, with both words released, when
// `key` cannot be a key.
bool dict_put_word(ValueWord dict, ValueWord key, ValueWord value) noexcept;
// Adds `item` (taken over) to a set this library made; false, with it released, when it cannot be
// a key.
bool set_add_word(ValueWord set, ValueWord item) noexcept;

// Drops one reference of `word` (nothing for immediates and floats); the last one destroys the
// object by its kind, releasing what it holds, as any side of the contract destroys it.
void release_word(ValueWord word) noexcept;
// Adds one reference (nothing for immediates and floats).
void retain_word(ValueWord word) noexcept;

// A HostApi whose values come from this runtime: what a host that is not a VM (the CPython face of
// a module) hands its bodies. The values it makes are released with release_word.
const HostApi& runtime_host() noexcept;

// ---- keys -------------------------------------------------------------------------------------

// The key `word` is in a dict or set, adding the references the key keeps: true, or false for a
// kind that cannot be a key (a list, dict, set, bytes, a struct instance without a shape, ...).
bool key_of_word(ValueWord word, VxHashKey& key) noexcept;
// Gives back the references a key keeps.
void release_key(VxHashKey& key) noexcept;

// The SipHash key pair for a new table on the calling thread: 16 random bytes from getrandom the
// first time, then (k0 + n, k1) for the n-th table after them.
void next_hash_keys(uint64_t& k0, uint64_t& k1) noexcept;

// ---- the host table bodies make values with ----------------------------------------------------

// Keeps the table of the latest vorlax_plugin_init (the kit's native face calls it).
void keep_host(const HostApi* table) noexcept;
// The table a body makes values with on the calling thread: the calling host's while one is set,
// else the latest kept one; null when there is neither.
const HostApi* current_host() noexcept;
// Makes `table` the calling thread's host (null: none) and answers the one before, to be put back
// when the call ends: how a host that never calls vorlax_plugin_init (the CPython face) runs bodies.
const HostApi* set_calling_host(const HostApi* table) noexcept;

// ---- failures ---------------------------------------------------------------------------------

// Copies `text` into the calling thread's error text of this library (NUL bytes become '?') and
// returns the copy, valid until the thread's next store: what the plug-in contract lets a message
// live.
const char* store_error_text(std::string_view text) noexcept;

// A failure the runtime cannot report: writes "vorlax: fatal: <message>" and a newline to file
// descriptor 2 and aborts. Formats like printf and never allocates.
[[noreturn]] void fatal(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));

// The system's description of errno `error` ("No such file or directory"), and the same with
// " (os error N)" after it, as every message of a refused system call shows it.
std::string os_error_description(int error);
std::string os_error_text(int error);

}  // namespace vorlax
