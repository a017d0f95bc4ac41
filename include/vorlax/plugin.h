/* vorlax/plugin.h: the native plug-in interface of the vorlax VM, in plain C.
 *
 * A plug-in is a shared library that exports `vorlax_plugin_init`. The VM loads it, calls that
 * function once (or more) with its table of host functions (`HostApi`) and receives a
 * `PluginDescriptor`: the module's name and version, its attributes as value words, the names of
 * its functions, and up to five callbacks through which the VM reaches the module from then on.
 * Every callback that computes something answers with a `CallResult` returned by value.
 *
 * Value words are the VM's NaN-boxed 64-bit words (`ValueWord`); vorlax/value.h decodes them and
 * vorlax/heap.h lays out the heap objects behind them, which a plug-in reads when it is lent them.
 * A value that a plug-in hands back is either an immediate (None, a boolean, a small integer) or a
 * value the plug-in made through `HostApi` during the call.
 *
 * Output order. The io plug-in writes standard output through its own line buffer (1024 bytes):
 * a line without its end may still sit there after a call returns. A host that writes to
 * descriptor 1 itself first calls io's `write` with no arguments, which writes that buffer out
 * (and prints nothing), so its own output comes after everything io printed. A host that writes
 * through stdio also flushes its own buffer (fflush(stdout)) before it calls io again. Do both once
 * more before the process ends.
 *
 * Every record below uses the C layout of Linux x86-64 (8-byte pointers, little-endian); their
 * sizes and offsets are part of the interface and are asserted at the end of each record. The
 * 32-bit counts and kinds are followed by an explicit 32-bit padding word, always 0.
 *
 * Under C++ the declarations live in namespace `vorlax`; the exports keep their C names.
 *
 * The same libraries also export the compiled-code support functions `memo_lookup`, `memo_store`
 * and `vorlax_call_builtin`, declared at the end.
 */
#ifndef VORLAX_PLUGIN_H
#define VORLAX_PLUGIN_H

#include "vorlax/value.h"

#ifdef __cplusplus
#include <cstddef>
#include <cstdint>
#define VORLAX_NOEXCEPT noexcept
#define VORLAX_STATIC_ASSERT(condition, message) static_assert(condition, message)
namespace vorlax {
extern "C" {
#else
#include <stddef.h>
#include <stdint.h>
#define VORLAX_NOEXCEPT
#define VORLAX_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#endif

#if defined(__GNUC__)
#define VORLAX_EXPORT __attribute__((visibility("default")))
#else
#define VORLAX_EXPORT
#endif

/* The version of the binary contract of this header: the records below, the value word and the
 * heap layouts of vorlax/heap.h. A plug-in of another version is refused. The libraries' own
 * version is VORLAX_VERSION in vorlax/version.h. */
#define VORLAX_ABI_VERSION 6

/* ---- constants ------------------------------------------------------------------------------ */

enum {
    /* PluginDescriptor.magic: "VXPT" read as a big-endian number; in memory 54 50 58 56. */
    PLUGIN_MAGIC = 0x56585054,
    /* PluginDescriptor.abi_version of the layout in this header. */
    PLUGIN_ABI_VERSION = VORLAX_ABI_VERSION
};

/* CallResult.status */
enum {
    STATUS_OK = 0,
    STATUS_ERROR = 1,
    /* The module asks the VM to end the process: value holds the exit code. "EXIT" big-endian. */
    STATUS_EXIT = 0x45584954
};

/* CallResult.kind: what `value` holds when status is STATUS_OK. */
enum {
    KIND_VALUE = 0,      /* an immediate value word (None, a boolean, a small integer); owns nothing */
    KIND_HANDLE = 1,     /* a handle id chosen by the plug-in, carrying one reference to the handle;
                          * a handle belongs to the thread that received it: call call_method,
                          * get_attr, has_attr and release with it on that thread only, because the
                          * same number on another thread names that thread's object, if any */
    KIND_HOST_VALUE = 2  /* a value word made through HostApi during the call; it passes to the host */
};

/* AttrEntry.kind */
enum {
    ATTR_IMMEDIATE = 0,  /* an immediate value word that needs no ownership */
    ATTR_HOST_VALUE = 1  /* made through HostApi while the descriptor was built; belongs to the host */
};

/* ---- the host's table ----------------------------------------------------------------------- */

/* Functions the VM offers to a plug-in. The VM owns the table; it stays valid for as long as the
 * plug-in may call into it. A VM may append further slots after these; plug-ins never read them.
 * Every function here returns a new value word that the plug-in owns until it hands it back to the
 * host (in an AttrEntry of kind ATTR_HOST_VALUE, a CallResult of kind KIND_HOST_VALUE, or as an
 * element given to make_list / make_dict). A plug-in never releases such a value itself.
 *
 * The slots carry no `noexcept` in C++, so a host fills them with ordinary functions, static
 * member functions or capture-less lambdas; they must not throw all the same (the plug-ins call
 * them from C-compatible code that does not unwind). */
typedef struct HostApi {
    /* Slot 0: a new string value. Copies [length] bytes at [utf8], which are valid UTF-8 and need
     * not be NUL-terminated; the caller keeps its buffer and may free it right after the call. */
    ValueWord (*make_str)(const char* utf8, size_t length);
    /* Slot 1: a new bytes value, copying [length] bytes at [data]. The io and sys modules never
     * call it. */
    ValueWord (*make_bytes)(const uint8_t* data, size_t length);
    /* Slot 2: a new list holding the [count] values at [items], in order. The list takes over the
     * one reference of each element; the array itself stays the caller's. */
    ValueWord (*make_list)(const ValueWord* items, size_t count);
    /* Slot 3: a new dict of the [count] pairs keys[i] -> values[i], inserted in order. The dict
     * takes over every key and value; the two arrays stay the caller's. What a repeated key does
     * is the host's business. */
    ValueWord (*make_dict)(const ValueWord* keys, const ValueWord* values, size_t count);
} HostApi;
VORLAX_STATIC_ASSERT(sizeof(HostApi) == 32, "HostApi: four 8-byte slots");
VORLAX_STATIC_ASSERT(offsetof(HostApi, make_str) == 0 && offsetof(HostApi, make_bytes) == 8 &&
                         offsetof(HostApi, make_list) == 16 && offsetof(HostApi, make_dict) == 24,
                     "HostApi slot offsets");

/* ---- results -------------------------------------------------------------------------------- */

/* What `call`, `call_method` and `get_attr` return, by value (24 bytes: under the platform's
 * convention it travels through a result area that the caller provides).
 *
 *   status STATUS_OK:    kind says what value holds (see KIND_*); message is NULL.
 *   status STATUS_ERROR: value and kind are 0; message is the error text.
 *   status STATUS_EXIT:  value is the exit code as a signed 64-bit integer (sign-extended from
 *                        32 bits, not a value word); kind is 0; message is the text "exit(<code>)".
 *
 * A message is owned by the plug-in. It is either a fixed text, valid for the life of the process,
 * or the calling thread's stored text, valid until the same thread's next call into the same
 * plug-in; a host that keeps a message copies it before then. */
typedef struct CallResult {
    ValueWord value;
    uint32_t status;
    uint32_t kind;
    const char* message;
} CallResult;
VORLAX_STATIC_ASSERT(sizeof(CallResult) == 24, "CallResult is 24 bytes");
VORLAX_STATIC_ASSERT(offsetof(CallResult, value) == 0 && offsetof(CallResult, status) == 8 &&
                         offsetof(CallResult, kind) == 12 && offsetof(CallResult, message) == 16,
                     "CallResult field offsets");

/* ---- callbacks ------------------------------------------------------------------------------ */

/* Arguments shared by `call` and `call_method`. Everything passed in is lent for the duration of
 * the call only: the plug-in never releases, keeps or modifies it.
 *   [args], [argc]: the positional value words; [args] is not read when [argc] is 0 (may be NULL).
 *   [kw_names], [kw_values], [kw_count]: the keyword arguments as parallel arrays of NUL-terminated
 *     UTF-8 names and value words, in the order given; they count only when both arrays are
 *     non-NULL and [kw_count] is above 0. A name that is not valid UTF-8 counts as the empty name.
 */

/* Calls the module function [name] (compared byte for byte with func_names). An unknown name
 * answers STATUS_ERROR with "unknown function". */
typedef CallResult (*PluginCallFn)(const char* name, const ValueWord* args, size_t argc,
                                   const char* const* kw_names, const ValueWord* kw_values,
                                   size_t kw_count) VORLAX_NOEXCEPT;

/* Calls the method [name] of the object behind [handle]. Handles are those the plug-in returned
 * with KIND_HANDLE; the host uses a handle on the thread that received it. */
typedef CallResult (*PluginCallMethodFn)(uint64_t handle, const char* name, const ValueWord* args,
                                         size_t argc, const char* const* kw_names,
                                         const ValueWord* kw_values, size_t kw_count) VORLAX_NOEXCEPT;

/* Reads the attribute [name] of the object behind [handle]. */
typedef CallResult (*PluginGetAttrFn)(uint64_t handle, const char* name) VORLAX_NOEXCEPT;

/* Gives back one reference to [handle]: the host calls it exactly once per KIND_HANDLE result it
 * received, on the thread that received it. An unknown or already free handle is ignored. */
typedef void (*PluginReleaseFn)(uint64_t handle) VORLAX_NOEXCEPT;

/* 1 when [name] is a member (attribute or method) of the objects behind this module's handles,
 * else 0. Never fails. */
typedef uint8_t (*PluginHasAttrFn)(uint64_t handle, const char* name) VORLAX_NOEXCEPT;

/* ---- the descriptor ------------------------------------------------------------------------- */

/* One module attribute. */
typedef struct AttrEntry {
    const char* name;   /* NUL-terminated, static */
    ValueWord value;
    uint32_t kind;      /* ATTR_IMMEDIATE or ATTR_HOST_VALUE */
    uint32_t padding;   /* 0 */
} AttrEntry;
VORLAX_STATIC_ASSERT(sizeof(AttrEntry) == 24, "AttrEntry is 24 bytes");
VORLAX_STATIC_ASSERT(offsetof(AttrEntry, name) == 0 && offsetof(AttrEntry, value) == 8 &&
                         offsetof(AttrEntry, kind) == 16,
                     "AttrEntry field offsets");

/* What vorlax_plugin_init returns. Built once, by the first call, and never changed or freed
 * afterwards: the descriptor, its two arrays and all names are the plug-in's and live as long as
 * the library stays loaded (until the process ends, unless it is unloaded with dlclose). The
 * attribute values of kind ATTR_HOST_VALUE belong to the host. */
typedef struct PluginDescriptor {
    uint32_t magic;                  /* PLUGIN_MAGIC */
    uint32_t abi_version;            /* PLUGIN_ABI_VERSION */
    const char* name;                /* module name, NUL-terminated */
    const char* version;             /* module version, NUL-terminated */
    uint32_t attr_count;             /* entries in attrs */
    uint32_t attr_padding;           /* 0 */
    const AttrEntry* attrs;          /* the attributes in order; NULL when attr_count is 0 */
    uint32_t func_count;             /* entries in func_names */
    uint32_t func_padding;           /* 0 */
    const char* const* func_names;   /* the function names in order */
    PluginCallFn call;               /* never NULL */
    PluginCallMethodFn call_method;  /* NULL when the module has no handles */
    PluginGetAttrFn get_attr;        /* NULL when the module has no handles */
    PluginReleaseFn release;         /* NULL when the module has no handles */
    PluginHasAttrFn has_attr;        /* NULL when the module has no handles */
} PluginDescriptor;
VORLAX_STATIC_ASSERT(sizeof(PluginDescriptor) == 96, "PluginDescriptor is 96 bytes");
VORLAX_STATIC_ASSERT(offsetof(PluginDescriptor, magic) == 0 && offsetof(PluginDescriptor, abi_version) == 4 &&
                         offsetof(PluginDescriptor, name) == 8 && offsetof(PluginDescriptor, version) == 16 &&
                         offsetof(PluginDescriptor, attr_count) == 24 && offsetof(PluginDescriptor, attrs) == 32 &&
                         offsetof(PluginDescriptor, func_count) == 40 &&
                         offsetof(PluginDescriptor, func_names) == 48,
                     "PluginDescriptor data field offsets");
VORLAX_STATIC_ASSERT(offsetof(PluginDescriptor, call) == 56 && offsetof(PluginDescriptor, call_method) == 64 &&
                         offsetof(PluginDescriptor, get_attr) == 72 && offsetof(PluginDescriptor, release) == 80 &&
                         offsetof(PluginDescriptor, has_attr) == 88,
                     "PluginDescriptor callback offsets");

/* ---- exports -------------------------------------------------------------------------------- */

/* The plug-in's entry point. [host] is the VM's table; the io module keeps the latest one for the
 * strings its callbacks make later, the sys module uses it only while the first call builds the
 * descriptor. Every call returns the same descriptor; concurrent first calls build it once. */
VORLAX_EXPORT const PluginDescriptor* vorlax_plugin_init(const HostApi* host) VORLAX_NOEXCEPT;

/* Compiled-code support: a per-thread memo table from a pair of key words to a signed result.
 * memo_lookup answers -1 when the pair has no entry (a stored -1 reads the same). Each library has
 * its own tables; a thread's table is freed when the thread ends, and a call from that thread's
 * later exit code aborts the process. */
VORLAX_EXPORT int64_t memo_lookup(uint64_t key1, uint64_t key2) VORLAX_NOEXCEPT;
VORLAX_EXPORT void memo_store(uint64_t key1, uint64_t key2, int64_t value) VORLAX_NOEXCEPT;

/* Compiled-code support: runs builtin [selector] on [argument]. Selector BUILTIN_INT_TO_FLOAT turns
 * a small-integer value word into the float value word of the same number; every other selector
 * answers VORLAX_BUILTIN_FAILURE, which is not a value word. */
enum { BUILTIN_INT_TO_FLOAT = 0 };
#define VORLAX_BUILTIN_FAILURE UINT64_C(0xFFFFFFFFFFFFFFFF)
VORLAX_EXPORT uint64_t vorlax_call_builtin(uint8_t selector, uint64_t argument) VORLAX_NOEXCEPT;

#ifdef __cplusplus
}  /* extern "C" */
}  /* namespace vorlax */
#endif

#endif /* VORLAX_PLUGIN_H */
