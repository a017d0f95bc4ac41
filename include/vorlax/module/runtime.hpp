// The runtime every module links (part of the module kit: C++20, installed under
// include/vorlax/module/). Its definitions are in the static, position-independent library
// libvorlax_runtime.a (the CMake target vorlax::runtime, which vorlax_add_module links): the value
// rules of the language, each written once, which io and sys run on as every other module does.
//
//   truth          is_truthy
//   text           is_valid_utf8, valid_utf8_prefix, append_utf8_lossy, decode_utf8_lossy,
//                  count_code_points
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

// Whether `bytes` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF, no
// sequence cut short). Checked 16 or 32 bytes at a time where the processor can.
bool is_valid_utf8(std::string_view bytes) noexcept;
// The length of the longest well-formed prefix of `bytes`: the offset of the first byte that does
// not belong to a well-formed sequence, or bytes.size() when there is none.
size_t valid_utf8_prefix(std::string_view bytes) noexcept;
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

// ---- reading values -----------------------------------------------------------------------------

// The value of an integer word (a small or big integer, or a boolean as 0 or 1): 1 with `value`
// set when it fits a signed 64-bit integer, 0 for an integer outside that range, -1 for a word that
// is no integer.
int integer_of_word(ValueWord word, int64_t& value) noexcept;
// A number word (an integer of either size, a boolean or a float) as the nearest double, as
// Python's float() gives it; false for any other word.
bool number_of_word(ValueWord word, double& value) noexcept;

// A reader mark on a list, dict or set, taken while its contents are read and given back after:
// the VM's writer mark (a collection being modified) ends the process with a diagnostic, as every
// reader of the libraries does.
void take_reader_mark(ValueWord collection) noexcept;
void drop_reader_mark(ValueWord collection) noexcept;

// A new value equal to a dict's or set's key (a str or a big integer key gives its own string or
// number back with a new reference; tuples are made anew), owned by the caller.
ValueWord key_value_word(const VxHashKey& key) noexcept;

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

// ---- handles ----------------------------------------------------------------------------------

// The objects behind the handles a module answers, kept per thread by this library's runtime (the
// plug-in contract makes a handle its thread's). A handle is the number of a slot in the calling
// thread's table, the lowest free one from 0; the slot holds the object, its type (any address that
// names a kind of handle: the kit passes its HandleType) and the count of references the host
// holds. The same number on another thread names that thread's object, if any. When a thread ends,
// every object it still holds is destroyed, in slot order; after that a release on the thread is
// ignored and any other use ends the process with a diagnostic.

// Adds `object` with one reference: `released` (may be null) runs each time a reference is given
// back while others remain, `destroy` when the last one goes or the thread ends.
uint64_t add_handle(const void* type, void* object, void (*released)(void* object) noexcept,
                    void (*destroy)(void* object) noexcept) noexcept;
// The object of `handle` on the calling thread when it is of `type`, else null.
void* handle_object(uint64_t handle, const void* type) noexcept;
// The type of `handle` on the calling thread, or null when no object has that number.
const void* handle_type(uint64_t handle) noexcept;
// One more reference of a live handle (a method that answers its own handle hands one over).
void hold_handle(uint64_t handle) noexcept;
// Gives one reference back; unknown and free handles are ignored.
void release_handle(uint64_t handle) noexcept;
// A number that names the calling thread and no other thread ever, not even one that starts after
// it ends (never 0): what a handle's owner is recorded as.
uint64_t thread_token() noexcept;

// ---- failures ---------------------------------------------------------------------------------

// Copies `text` into the calling thread's error text of this library (NUL bytes become '?') and
// returns the copy, valid until the thread's next store: what the plug-in contract lets a message
// live.
const char* store_error_text(std::string_view text) noexcept;

// A typed error kept beside its message: the error's kind (the kit's ErrorKind), the errno of a
// refused system call (0 for none), the file it was about, and the text after the kind's name. A
// host that is not a VM (the CPython face) raises the matching exception from it, with the errno
// and file name set, rather than reading the message.
struct ErrorRecord {
    uint8_t kind;
    int os_error;
    std::string detail;
    std::string filename;
};
// Stores `message` as store_error_text does, with `record` beside it.
const char* store_error(std::string_view message, ErrorRecord record) noexcept;
// The record stored with `message` when `message` is the calling thread's error text of this
// library and came with one; null otherwise (a fixed text, or one stored without a record).
const ErrorRecord* error_record(const char* message) noexcept;

// A failure the runtime cannot report: formats the message like printf (into a fixed buffer of 512
// bytes, never allocating; a longer one is cut) and ends the process as vorlax_fatal of
// vorlax/heap.h does: "vorlax: fatal: <message>" and a newline on stdio's stderr, then abort.
[[noreturn]] void fatal(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));

// The system's description of errno `error` ("No such file or directory"), and the same with
// " (os error N)" after it, as every message of a refused system call shows it.
std::string os_error_description(int error);
std::string os_error_text(int error);

}  // namespace vorlax
