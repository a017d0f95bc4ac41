/* vorlax/host.h: the host library, libvorlax_host, in plain C.
 *
 * Everything a program needs to drive the io and sys plug-ins (or any plug-in of this ABI): it
 * loads a plug-in and checks its descriptor, builds values of every kind in the shared layouts
 * (dicts and sets hashed and compared exactly as the plug-ins do), calls module functions and the
 * methods of the objects behind handles, and turns results into values the caller owns.
 *
 * Ownership. Every ValueWord that a vorlax_host_make_* function or a result hands out carries one
 * strong reference that the caller gives back with vorlax_host_release (immediates and floats own
 * nothing, and releasing them is harmless). Builders of containers take over the references of the
 * elements passed to them, whatever the outcome; the arrays stay the caller's. Arguments of calls
 * are lent for the call only.
 *
 * Handles. A handle result becomes a plug-in object (an Extended value) that gives the handle back
 * to its plug-in when its last reference goes. A handle belongs to the thread that received it:
 * call its methods, and release it, on that thread.
 *
 * Texts. Messages in a VxHostResult and load errors stay valid until the calling thread's next call
 * into this library; copy them to keep them.
 *
 * Output order: see vorlax/plugin.h (a host that writes to descriptor 1 first calls io's `write`
 * with no arguments).
 *
 * Under C++ the declarations live in namespace `vorlax`; the functions keep their C names.
 */
#ifndef VORLAX_HOST_H
#define VORLAX_HOST_H

#include "vorlax/plugin.h"

#ifdef __cplusplus
namespace vorlax {
extern "C" {
#endif

/* The host library's version, "major.minor.patch" (the same as VORLAX_VERSION of its build). */
VORLAX_EXPORT const char* vorlax_host_version(void);

/* The table of value makers that the host library hands to every plug-in it loads. */
VORLAX_EXPORT const HostApi* vorlax_host_api(void);

/* ---- plug-ins ------------------------------------------------------------------------------- */

typedef struct VxHostPlugin VxHostPlugin;

/* Loads the plug-in library at [path] (dlopen, RTLD_NOW | RTLD_LOCAL), calls its
 * vorlax_plugin_init with vorlax_host_api() and checks the descriptor (magic, ABI version, a
 * `call`). NULL on failure, with the reason in *[error] when [error] is not NULL. */
VORLAX_EXPORT VxHostPlugin* vorlax_host_load(const char* path, const char** error);

/* Gives up the plug-in; the library stays loaded while plug-in objects made from its handles live. */
VORLAX_EXPORT void vorlax_host_unload(VxHostPlugin* plugin);

VORLAX_EXPORT const PluginDescriptor* vorlax_host_descriptor(const VxHostPlugin* plugin);

/* The module attribute [name], borrowed (the host keeps attribute values for the life of the
 * process); VORLAX_NIL with a result of 0 when there is none. */
VORLAX_EXPORT int vorlax_host_attribute(const VxHostPlugin* plugin, const char* name, ValueWord* value);

/* ---- calls ---------------------------------------------------------------------------------- */

enum {
    VORLAX_HOST_OK = 0,     /* value holds the result, owned by the caller */
    VORLAX_HOST_ERROR = 1,  /* message holds the error text; value is VORLAX_NIL */
    VORLAX_HOST_EXIT = 2    /* the module asks to end the process: exit_code; message "exit(N)" */
};

typedef struct VxHostResult {
    uint32_t status;      /* VORLAX_HOST_* */
    uint32_t padding;     /* 0 */
    ValueWord value;
    int64_t exit_code;
    const char* message;  /* NULL when status is VORLAX_HOST_OK */
} VxHostResult;

/* Calls the module function [function] with [argc] positional words and [kw_count] keyword
 * arguments (parallel arrays of NUL-terminated names and words). Everything passed is lent. */
VORLAX_EXPORT VxHostResult vorlax_host_call(const VxHostPlugin* plugin, const char* function, const ValueWord* args,
                                            size_t argc, const char* const* kw_names, const ValueWord* kw_values,
                                            size_t kw_count);

/* The same for a method of a plug-in object, and an attribute read. An error for a value that is
 * not a plug-in object, a plug-in without that callback, or a handle of another thread. */
VORLAX_EXPORT VxHostResult vorlax_host_call_method(ValueWord object, const char* method, const ValueWord* args,
                                                   size_t argc, const char* const* kw_names,
                                                   const ValueWord* kw_values, size_t kw_count);
VORLAX_EXPORT VxHostResult vorlax_host_get_attr(ValueWord object, const char* name);
/* 1 when [name] is a member of the object's plug-in, else 0. */
VORLAX_EXPORT int vorlax_host_has_attr(ValueWord object, const char* name);
/* 1 when [value] is a plug-in object. */
VORLAX_EXPORT int vorlax_host_is_plugin_object(ValueWord value);

/* ---- values --------------------------------------------------------------------------------- */

/* A string from [length] bytes of UTF-8 at [utf8] (copied; no NUL needed). */
VORLAX_EXPORT ValueWord vorlax_host_make_str(const char* utf8, size_t length);
VORLAX_EXPORT ValueWord vorlax_host_make_bytes(const uint8_t* data, size_t length);
/* Any signed 64-bit integer: a small integer when it fits, a big integer otherwise. */
VORLAX_EXPORT ValueWord vorlax_host_make_int(int64_t n);
/* An integer of any size from its digits in [base] (2-36, an optional "-" first): a small integer
 * when it fits. VORLAX_NIL when the text is not a number. */
VORLAX_EXPORT ValueWord vorlax_host_make_int_text(const char* digits, int base);
VORLAX_EXPORT ValueWord vorlax_host_make_complex(double real, double imag);
/* Containers take over the reference of each element. */
VORLAX_EXPORT ValueWord vorlax_host_make_tuple(const ValueWord* items, size_t count);
VORLAX_EXPORT ValueWord vorlax_host_make_list(const ValueWord* items, size_t count);
/* A dict of keys[i] -> values[i] inserted in order (a repeated key keeps its first position and
 * takes the later value), or a set of [items]. A value that cannot be a key (a list, say) is an
 * error result ("TypeError: unhashable type: 'list'") and everything passed in is released. */
VORLAX_EXPORT VxHostResult vorlax_host_make_dict(const ValueWord* keys, const ValueWord* values, size_t count);
VORLAX_EXPORT VxHostResult vorlax_host_make_set(const ValueWord* items, size_t count);

/* One more strong reference of [value] / one less (the last one destroys the object). */
VORLAX_EXPORT void vorlax_host_retain(ValueWord value);
VORLAX_EXPORT void vorlax_host_release(ValueWord value);

/* The str() and repr() texts of [value], NUL-terminated, valid until the calling thread's next
 * call into this library; [length] (when not NULL) receives the byte length. */
VORLAX_EXPORT const char* vorlax_host_to_str(ValueWord value, size_t* length);
VORLAX_EXPORT const char* vorlax_host_to_repr(ValueWord value, size_t* length);

/* Heap blocks that this library built and that are not yet freed: 0 after a program released
 * everything it made (a leak check). */
VORLAX_EXPORT int64_t vorlax_host_live_blocks(void);

#ifdef __cplusplus
}  /* extern "C" */
}  /* namespace vorlax */
#endif

#endif /* VORLAX_HOST_H */
