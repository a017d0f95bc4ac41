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
 * Bad arguments. Every function says below what it does with a NULL pointer, a NULL array passed
 * with a non-zero count, a NULL name, and a plug-in that was unloaded: it answers an error result
 * (VORLAX_HOST_ERROR, the message naming the function and the argument), VORLAX_NIL, NULL or -1,
 * or, for releases, does nothing. A NULL array with a count of 0 is an empty array. What the
 * library cannot check stays the caller's duty: a value word must be one that this library or a
 * plug-in call handed out and that still holds the reference being used (a made-up or already
 * released heap word is undefined behaviour, as a dangling pointer is); a VxHostPlugin pointer must
 * come from vorlax_host_load; names must be NUL-terminated; and a plug-in must not be unloaded
 * while another thread is inside a call through it.
 *
 * Texts. The texts this library hands out are the calling thread's, in one slot per kind, and a
 * call of one kind never ends the life of a text of another kind:
 *   - the message of a VxHostResult stays valid until the same thread receives the next
 *     VxHostResult that carries a message (an error or an exit request); results of status
 *     VORLAX_HOST_OK carry none and leave it alone;
 *   - the error of a failed vorlax_host_load stays valid until the thread's next failed load;
 *   - the text of vorlax_host_to_str / vorlax_host_to_repr stays valid until the thread's next call
 *     of either.
 * Copy a text to keep it longer.
 *
 * Output order: see vorlax/plugin.h. A host that writes to descriptor 1 first calls io's `write`
 * with no arguments (a call that returns VORLAX_HOST_OK and no message, so a message held from an
 * earlier result stays valid across it). A host that writes through stdio (printf, puts, ...) has
 * a buffer of its own as well: it calls fflush(stdout) before it calls into io again, and io's
 * `write` before its own output, so that neither buffer holds back text that belongs earlier.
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
 * `call`). NULL on failure, with the reason in *[error] when [error] is not NULL. A NULL or empty
 * [path] is such a failure ("vorlax_host_load: the plug-in path is NULL" / "... is empty"); it
 * never opens the program itself. */
VORLAX_EXPORT VxHostPlugin* vorlax_host_load(const char* path, const char** error);

/* Gives up the plug-in; the library stays loaded while plug-in objects made from its handles live
 * (their methods keep working). NULL, and a plug-in unloaded before, are no-ops. The record behind
 * the pointer is kept for the rest of the process (a few bytes per load) so that every function
 * taking a VxHostPlugin recognises it as unloaded: a call through it is an error result
 * ("...: the plug-in was unloaded"), never a read of freed memory. */
VORLAX_EXPORT void vorlax_host_unload(VxHostPlugin* plugin);

/* The plug-in's descriptor; NULL for a NULL or unloaded [plugin]. */
VORLAX_EXPORT const PluginDescriptor* vorlax_host_descriptor(const VxHostPlugin* plugin);

/* The module attribute [name], borrowed: 1 and the value, or 0 and VORLAX_NIL when there is none.
 * The host keeps attribute values for the life of the process (see vorlax_host_attribute_blocks).
 * -1 and VORLAX_NIL for a NULL or unloaded [plugin] or a NULL [name]; [value] may be NULL. */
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
 * arguments (parallel arrays of NUL-terminated names and words). Everything passed is lent.
 * An error result, before anything is called, for a NULL or unloaded [plugin], a NULL [function],
 * a NULL [args] with [argc] > 0, a NULL [kw_names] or [kw_values] with [kw_count] > 0, and a NULL
 * name inside [kw_names]. */
VORLAX_EXPORT VxHostResult vorlax_host_call(const VxHostPlugin* plugin, const char* function, const ValueWord* args,
                                            size_t argc, const char* const* kw_names, const ValueWord* kw_values,
                                            size_t kw_count);

/* The same for a method of a plug-in object, and an attribute read. An error for a value that is
 * not a plug-in object, a plug-in without that callback, or a handle of another thread; and, as
 * for vorlax_host_call, for a NULL [method] or [name] and NULL arrays with non-zero counts. An
 * object made by a plug-in that was unloaded since still works: it keeps its library loaded. */
VORLAX_EXPORT VxHostResult vorlax_host_call_method(ValueWord object, const char* method, const ValueWord* args,
                                                   size_t argc, const char* const* kw_names,
                                                   const ValueWord* kw_values, size_t kw_count);
VORLAX_EXPORT VxHostResult vorlax_host_get_attr(ValueWord object, const char* name);
/* 1 when [name] is a member of the object's plug-in, else 0 (also for a NULL [name]). */
VORLAX_EXPORT int vorlax_host_has_attr(ValueWord object, const char* name);
/* 1 when [value] is a plug-in object. */
VORLAX_EXPORT int vorlax_host_is_plugin_object(ValueWord value);

/* ---- values --------------------------------------------------------------------------------- */

/* A string from [length] bytes of UTF-8 at [utf8] (copied; no NUL needed). VORLAX_NIL when the
 * bytes are not well-formed UTF-8 (a split or overlong sequence, a surrogate, ...) and for a NULL
 * [utf8] with [length] > 0; NULL with 0 is the empty string. */
VORLAX_EXPORT ValueWord vorlax_host_make_str(const char* utf8, size_t length);
/* The same as a result: VORLAX_HOST_OK with the string, or an error whose message says why, e.g.
 * "vorlax_host_make_str: ill-formed UTF-8 at byte 5 of 6". */
VORLAX_EXPORT VxHostResult vorlax_host_make_str_checked(const char* utf8, size_t length);
/* A string from any bytes: each maximal ill-formed subpart becomes one U+FFFD, as the runtime's
 * lossy decoding does (Python's "replace"). VORLAX_NIL only for a NULL [utf8] with [length] > 0. */
VORLAX_EXPORT ValueWord vorlax_host_make_str_lossy(const char* utf8, size_t length);
/* Bytes copied from [data]; VORLAX_NIL for a NULL [data] with [length] > 0. */
VORLAX_EXPORT ValueWord vorlax_host_make_bytes(const uint8_t* data, size_t length);
/* Any signed 64-bit integer: a small integer when it fits, a big integer otherwise. */
VORLAX_EXPORT ValueWord vorlax_host_make_int(int64_t n);
/* An integer of any size from its digits in [base] (2-36, an optional "-" first, nothing else: no
 * blanks, no prefix): a small integer when it fits. VORLAX_NIL when the text is not a number, for
 * a NULL [digits] and for a base out of range. */
VORLAX_EXPORT ValueWord vorlax_host_make_int_text(const char* digits, int base);
VORLAX_EXPORT ValueWord vorlax_host_make_complex(double real, double imag);
/* Containers take over the reference of each element. VORLAX_NIL for a NULL [items] with
 * [count] > 0. */
VORLAX_EXPORT ValueWord vorlax_host_make_tuple(const ValueWord* items, size_t count);
VORLAX_EXPORT ValueWord vorlax_host_make_list(const ValueWord* items, size_t count);
/* A dict of keys[i] -> values[i] inserted in order (a repeated key keeps its first position and
 * takes the later value), or a set of [items]. A value that cannot be a key (a list, say) is an
 * error result ("TypeError: unhashable type: 'list'") and everything passed in is released. Keys
 * nest to any depth (a tuple inside a tuple ... a hundred thousand deep works on a small thread
 * stack). A NULL array with [count] > 0 is an error result too; the elements of the other array,
 * if it is not NULL, are released. */
VORLAX_EXPORT VxHostResult vorlax_host_make_dict(const ValueWord* keys, const ValueWord* values, size_t count);
VORLAX_EXPORT VxHostResult vorlax_host_make_set(const ValueWord* items, size_t count);

/* One more strong reference of [value] / one less (the last one destroys the object). Harmless for
 * immediates, floats and VORLAX_NIL. */
VORLAX_EXPORT void vorlax_host_retain(ValueWord value);
VORLAX_EXPORT void vorlax_host_release(ValueWord value);

/* The str() and repr() texts of [value], NUL-terminated, valid until the calling thread's next
 * vorlax_host_to_str or vorlax_host_to_repr; [length] (when not NULL) receives the byte length. */
VORLAX_EXPORT const char* vorlax_host_to_str(ValueWord value, size_t* length);
VORLAX_EXPORT const char* vorlax_host_to_repr(ValueWord value, size_t* length);

/* Heap blocks that this library built, on any thread, and that are not yet freed: value objects,
 * the key arrays of tuple keys, and one record per loaded plug-in library (shared by the plug-in
 * objects made from its handles, which keep it alive after vorlax_host_unload). The attribute
 * values of loaded plug-ins, which the library keeps for the life of the process, are left out
 * (vorlax_host_attribute_blocks counts them). A leak check: 0 once a program has released every
 * value it made or received and unloaded its plug-ins. */
VORLAX_EXPORT int64_t vorlax_host_live_blocks(void);

/* The heap blocks that the attribute values of every plug-in loaded so far hold (sys's argv and
 * environ, for instance). They live until the process ends, also after vorlax_host_unload: a value
 * read with vorlax_host_attribute stays valid for the process. A library that the process really
 * unmapped (its last load and its last plug-in object gone) builds its attribute values anew when
 * it is loaded again, and those are kept and counted here too. */
VORLAX_EXPORT int64_t vorlax_host_attribute_blocks(void);

/* The library never writes to the process's streams. What it cannot answer through a result it
 * tells the notice handler, as one line without its end, on the thread where it happened: a
 * HostApi make_dict that a plug-in called with a value that cannot be a key (the plug-in receives
 * VORLAX_NIL), and, in a release build, a plug-in object destroyed on a thread
 * other than the one that received its handle (the handle is left to its thread; a debug build
 * stops the process). [context] is passed back to [handler]. NULL (the default) listens to
 * nothing. Set it before the threads that could notice start. */
VORLAX_EXPORT void vorlax_host_set_notice_handler(void (*handler)(const char* line, void* context), void* context);

#ifdef __cplusplus
}  /* extern "C" */
}  /* namespace vorlax */
#endif

#endif /* VORLAX_HOST_H */
