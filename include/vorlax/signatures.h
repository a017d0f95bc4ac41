/* vorlax/signatures.h: the parameter lists of a plug-in's functions and handle methods, in plain C.
 *
 * The descriptor of vorlax/plugin.h names a module's functions but not their parameters. A plug-in
 * may also export `vorlax_plugin_signatures`, which answers a `PluginSignatures` record: for every
 * module function and for the methods of every kind of handle, the parameters in order with their
 * names, kinds and defaults, and a line on what each does. Hosts use it for help texts and
 * inspection; nothing in a call depends on it. The export is optional and sits beside the
 * descriptor, not inside it: a host looks it up with dlsym and, when it is missing, knows only the
 * function names. A host that does not know this header is unaffected, and VORLAX_ABI_VERSION
 * does not cover it: the record carries its own magic and version instead.
 *
 * The lists describe the native face, the one the VM calls: every parameter its binder knows. A
 * parameter may be listed only to be refused: io's print, write, writeln and eprint list `file`
 * with the default None, and the native face refuses `file` whenever a call names it, even as
 * file=None (the default is the CPython face's, whose eprint has no `file`).
 *
 * Layout. Every record uses the C layout of Linux x86-64 (8-byte pointers, little-endian); sizes
 * and offsets are part of the interface and asserted after each record. A 32-bit count or kind is
 * followed by a 32-bit padding word, always 0. All texts are NUL-terminated UTF-8.
 *
 * Lifetime. The record, its arrays and every text belong to the plug-in, are built at most once (by
 * the first call; concurrent first calls build it once) and never change or go away while the
 * library stays loaded. Every call answers the same address. The function may be called before or
 * without vorlax_plugin_init.
 *
 * Under C++ the declarations live in namespace `vorlax`; the export keeps its C name.
 */
#ifndef VORLAX_SIGNATURES_H
#define VORLAX_SIGNATURES_H

#include "vorlax/plugin.h"

#ifdef __cplusplus
namespace vorlax {
extern "C" {
#endif

/* PluginSignatures.magic: "VXSG" read as a big-endian number; in memory 47 53 58 56. */
#define SIGNATURES_MAGIC 0x56585347u
/* PluginSignatures.version of the layout in this header. A later version only appends: records
 * keep their size and their fields keep their offsets, so a host reads what it knows. */
#define SIGNATURES_VERSION 1u

/* ParameterSignature.kind */
enum {
    /* given by position or by name */
    PARAMETER_POSITIONAL_OR_KEYWORD = 0,
    /* given by name only */
    PARAMETER_KEYWORD_ONLY = 1,
    /* takes every positional argument left (shown as *name); never has a default, never required */
    PARAMETER_VAR_POSITIONAL = 2
};

/* One parameter (32 bytes). */
typedef struct ParameterSignature {
    const char* name;          /* offset 0: the parameter's name, as a keyword argument gives it */
    const char* default_text;  /* offset 8: the value taken when it is omitted, as the language's
                                * repr shows it (' ', '\n', None, True, -1); NULL when it must be given,
                                * and always NULL for PARAMETER_VAR_POSITIONAL */
    const char* doc;           /* offset 16: one line on what it is for, or NULL */
    uint32_t kind;             /* offset 24: PARAMETER_* */
    uint32_t padding;          /* offset 28: 0 */
} ParameterSignature;
VORLAX_STATIC_ASSERT(sizeof(ParameterSignature) == 32, "ParameterSignature is 32 bytes");
VORLAX_STATIC_ASSERT(offsetof(ParameterSignature, name) == 0, "ParameterSignature.name at 0");
VORLAX_STATIC_ASSERT(offsetof(ParameterSignature, default_text) == 8, "ParameterSignature.default_text at 8");
VORLAX_STATIC_ASSERT(offsetof(ParameterSignature, doc) == 16, "ParameterSignature.doc at 16");
VORLAX_STATIC_ASSERT(offsetof(ParameterSignature, kind) == 24, "ParameterSignature.kind at 24");
VORLAX_STATIC_ASSERT(offsetof(ParameterSignature, padding) == 28, "ParameterSignature.padding at 28");

/* One function or method (32 bytes). The parameters come in the order a call fills them: the
 * positional-or-keyword ones, then at most one PARAMETER_VAR_POSITIONAL, then the keyword-only
 * ones. */
typedef struct FunctionSignature {
    const char* name;                      /* offset 0: as in the descriptor's func_names, or the
                                            * method name that call_method takes */
    const char* summary;                   /* offset 8: one line on what it does, or NULL */
    uint32_t param_count;                  /* offset 16: entries in params */
    uint32_t padding;                      /* offset 20: 0 */
    const ParameterSignature* params;      /* offset 24: NULL when param_count is 0 */
} FunctionSignature;
VORLAX_STATIC_ASSERT(sizeof(FunctionSignature) == 32, "FunctionSignature is 32 bytes");
VORLAX_STATIC_ASSERT(offsetof(FunctionSignature, name) == 0, "FunctionSignature.name at 0");
VORLAX_STATIC_ASSERT(offsetof(FunctionSignature, summary) == 8, "FunctionSignature.summary at 8");
VORLAX_STATIC_ASSERT(offsetof(FunctionSignature, param_count) == 16, "FunctionSignature.param_count at 16");
VORLAX_STATIC_ASSERT(offsetof(FunctionSignature, padding) == 20, "FunctionSignature.padding at 20");
VORLAX_STATIC_ASSERT(offsetof(FunctionSignature, params) == 24, "FunctionSignature.params at 24");

/* One kind of handle the module's functions answer (48 bytes): the methods that call_method takes
 * and the attributes that get_attr reads for it. */
typedef struct HandleSignature {
    const char* name;                    /* offset 0: what the handle is, in a word ("file") */
    const char* summary;                 /* offset 8: one line on it, or NULL */
    uint32_t method_count;               /* offset 16: entries in methods */
    uint32_t method_padding;             /* offset 20: 0 */
    const FunctionSignature* methods;    /* offset 24: NULL when method_count is 0 */
    uint32_t attr_count;                 /* offset 32: entries in attr_names */
    uint32_t attr_padding;               /* offset 36: 0 */
    const char* const* attr_names;       /* offset 40: NULL when attr_count is 0 */
} HandleSignature;
VORLAX_STATIC_ASSERT(sizeof(HandleSignature) == 48, "HandleSignature is 48 bytes");
VORLAX_STATIC_ASSERT(offsetof(HandleSignature, name) == 0, "HandleSignature.name at 0");
VORLAX_STATIC_ASSERT(offsetof(HandleSignature, summary) == 8, "HandleSignature.summary at 8");
VORLAX_STATIC_ASSERT(offsetof(HandleSignature, method_count) == 16, "HandleSignature.method_count at 16");
VORLAX_STATIC_ASSERT(offsetof(HandleSignature, method_padding) == 20, "HandleSignature.method_padding at 20");
VORLAX_STATIC_ASSERT(offsetof(HandleSignature, methods) == 24, "HandleSignature.methods at 24");
VORLAX_STATIC_ASSERT(offsetof(HandleSignature, attr_count) == 32, "HandleSignature.attr_count at 32");
VORLAX_STATIC_ASSERT(offsetof(HandleSignature, attr_padding) == 36, "HandleSignature.attr_padding at 36");
VORLAX_STATIC_ASSERT(offsetof(HandleSignature, attr_names) == 40, "HandleSignature.attr_names at 40");

/* What vorlax_plugin_signatures answers (48 bytes). `functions` lists every function of the
 * descriptor's func_names, in the same order. */
typedef struct PluginSignatures {
    uint32_t magic;                         /* offset 0: SIGNATURES_MAGIC */
    uint32_t version;                       /* offset 4: SIGNATURES_VERSION */
    const char* module;                     /* offset 8: the module name, as the descriptor's name */
    uint32_t function_count;                /* offset 16: entries in functions */
    uint32_t function_padding;              /* offset 20: 0 */
    const FunctionSignature* functions;     /* offset 24: NULL when function_count is 0 */
    uint32_t handle_count;                  /* offset 32: entries in handles */
    uint32_t handle_padding;                /* offset 36: 0 */
    const HandleSignature* handles;         /* offset 40: NULL when handle_count is 0 */
} PluginSignatures;
VORLAX_STATIC_ASSERT(sizeof(PluginSignatures) == 48, "PluginSignatures is 48 bytes");
VORLAX_STATIC_ASSERT(offsetof(PluginSignatures, magic) == 0, "PluginSignatures.magic at 0");
VORLAX_STATIC_ASSERT(offsetof(PluginSignatures, version) == 4, "PluginSignatures.version at 4");
VORLAX_STATIC_ASSERT(offsetof(PluginSignatures, module) == 8, "PluginSignatures.module at 8");
VORLAX_STATIC_ASSERT(offsetof(PluginSignatures, function_count) == 16, "PluginSignatures.function_count at 16");
VORLAX_STATIC_ASSERT(offsetof(PluginSignatures, function_padding) == 20, "PluginSignatures.function_padding at 20");
VORLAX_STATIC_ASSERT(offsetof(PluginSignatures, functions) == 24, "PluginSignatures.functions at 24");
VORLAX_STATIC_ASSERT(offsetof(PluginSignatures, handle_count) == 32, "PluginSignatures.handle_count at 32");
VORLAX_STATIC_ASSERT(offsetof(PluginSignatures, handle_padding) == 36, "PluginSignatures.handle_padding at 36");
VORLAX_STATIC_ASSERT(offsetof(PluginSignatures, handles) == 40, "PluginSignatures.handles at 40");

/* The name a host passes to dlsym, and the type of what it finds. */
#define VORLAX_PLUGIN_SIGNATURES_SYMBOL "vorlax_plugin_signatures"
typedef const PluginSignatures* (*PluginSignaturesFn)(void) VORLAX_NOEXCEPT;

/* The optional export: the plug-in's signatures. Never NULL, never fails. */
VORLAX_EXPORT const PluginSignatures* vorlax_plugin_signatures(void) VORLAX_NOEXCEPT;

#ifdef __cplusplus
}  /* extern "C" */
}  /* namespace vorlax */
#endif

#endif /* VORLAX_SIGNATURES_H */
