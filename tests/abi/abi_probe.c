/* Reaches every public record and every exported function type of the public headers from two
 * exported symbols, so that abidw records them all: the ABI guard compares that record with the
 * baseline in abi/. Built as a small shared library; nothing calls it. */
#include "vorlax/heap.h"
#include "vorlax/host.h"
#include "vorlax/plugin.h"
#include "vorlax/signatures.h"

/* The code exists for the types it mentions, not for anything it runs. Record types are reached as
   pointer parameters of empty functions, and function types as members of a constant table or as
   the type of a lone constant. Each of these hangs on an exported symbol, which makes its type
   part of the library's visible interface. The pointers in the constants are all null, so the
   library links without the functions it describes. A later addition gets a symbol of its own,
   which leaves the recorded types of the earlier symbols alone. */
__attribute__((visibility("default"))) void vorlax_abi_probe_records(
    VxHeapHeader* header, VxText* text, VxValueArray* array, VxStrBody* str, VxBytesBody* bytes, VxTupleBody* tuple,
    VxStructBody* instance, VxBigIntBody* bigint, VxListBody* list, VxHashKey* key, VxKeyArray* keys,
    VxIndexTable* index, VxDictEntry* dict_entry, VxSetEntry* set_entry, VxDictBody* dict, VxSetBody* set,
    VxNameEntry* name_entry, VxNameMap* names, VxClosureBody* closure, VxLoadedLibraryBlock* library,
    VxModuleBody* module, VxUnionVariant* variant, VxUnionBody* union_type, VxMetaBody* meta,
    VxPluginObjectBody* plugin_object, VxNamedValueBody* named, VxComplexBody* complex_number, HostApi* host,
    CallResult* result, AttrEntry* attr, PluginDescriptor* descriptor, VxHostResult* host_result);
/* The parameter list has to match the declaration above, or C rejects the definition as a
   conflicting type. The default visibility given there carries over to this definition, so the
   symbol stays exported even under a hidden default. Adding, dropping or reordering a parameter
   changes the type recorded for this function. */
void vorlax_abi_probe_records(
    VxHeapHeader* header, VxText* text, VxValueArray* array, VxStrBody* str, VxBytesBody* bytes, VxTupleBody* tuple,
    VxStructBody* instance, VxBigIntBody* bigint, VxListBody* list, VxHashKey* key, VxKeyArray* keys,
    VxIndexTable* index, VxDictEntry* dict_entry, VxSetEntry* set_entry, VxDictBody* dict, VxSetBody* set,
    VxNameEntry* name_entry, VxNameMap* names, VxClosureBody* closure, VxLoadedLibraryBlock* library,
    VxModuleBody* module, VxUnionVariant* variant, VxUnionBody* union_type, VxMetaBody* meta,
    VxPluginObjectBody* plugin_object, VxNamedValueBody* named, VxComplexBody* complex_number, HostApi* host,
    CallResult* result, AttrEntry* attr, PluginDescriptor* descriptor, VxHostResult* host_result) {
    (void)header, (void)text, (void)array, (void)str, (void)bytes, (void)tuple, (void)instance, (void)bigint;
    (void)list, (void)key, (void)keys, (void)index, (void)dict_entry, (void)set_entry, (void)dict, (void)set;
    (void)name_entry, (void)names, (void)closure, (void)library, (void)module, (void)variant, (void)union_type;
    (void)meta, (void)plugin_object, (void)named, (void)complex_number, (void)host, (void)result, (void)attr;
    (void)descriptor, (void)host_result;
}

/* The type of every exported function, as the headers declare it. */
struct VorlaxAbiFunctions {
    /* __typeof__ does not evaluate its operand, so taking the address here yields only a pointer
       type and leaves no reference for the linker to resolve. A changed prototype in a header
       reaches its member without an edit here. The order of members counts too: with 8-byte
       pointers host_version lies at offset 32, and a member inserted before it would move it and
       all later ones by 8. */
    __typeof__(&vorlax_plugin_init) plugin_init;
    __typeof__(&memo_lookup) memo_lookup;
    __typeof__(&memo_store) memo_store;
    __typeof__(&vorlax_call_builtin) call_builtin;
    __typeof__(&vorlax_host_version) host_version;
    __typeof__(&vorlax_host_api) host_api;
    __typeof__(&vorlax_host_load) host_load;
    __typeof__(&vorlax_host_unload) host_unload;
    __typeof__(&vorlax_host_descriptor) host_descriptor;
    __typeof__(&vorlax_host_attribute) host_attribute;
    __typeof__(&vorlax_host_call) host_call;
    __typeof__(&vorlax_host_call_method) host_call_method;
    __typeof__(&vorlax_host_get_attr) host_get_attr;
    __typeof__(&vorlax_host_has_attr) host_has_attr;
    __typeof__(&vorlax_host_is_plugin_object) host_is_plugin_object;
    __typeof__(&vorlax_host_make_str) host_make_str;
    __typeof__(&vorlax_host_make_str_checked) host_make_str_checked;
    __typeof__(&vorlax_host_make_str_lossy) host_make_str_lossy;
    __typeof__(&vorlax_host_make_bytes) host_make_bytes;
    __typeof__(&vorlax_host_make_int) host_make_int;
    __typeof__(&vorlax_host_make_int_text) host_make_int_text;
    __typeof__(&vorlax_host_make_complex) host_make_complex;
    __typeof__(&vorlax_host_make_tuple) host_make_tuple;
    __typeof__(&vorlax_host_make_list) host_make_list;
    __typeof__(&vorlax_host_make_dict) host_make_dict;
    __typeof__(&vorlax_host_make_set) host_make_set;
    __typeof__(&vorlax_host_retain) host_retain;
    __typeof__(&vorlax_host_release) host_release;
    __typeof__(&vorlax_host_to_str) host_to_str;
    __typeof__(&vorlax_host_to_repr) host_to_repr;
    __typeof__(&vorlax_host_live_blocks) host_live_blocks;
    __typeof__(&vorlax_host_attribute_blocks) host_attribute_blocks;
};
/* The struct type needs an exported object to be reachable, since a type alone leaves no symbol.
   In C a const object at file scope has external linkage, so no extern is needed, as it would be
   in C++. */
__attribute__((visibility("default"))) const struct VorlaxAbiFunctions vorlax_abi_probe_functions;
/* Sets every member to null: only the types matter, and a call through any of them would be
   invalid. */
const struct VorlaxAbiFunctions vorlax_abi_probe_functions = {0};

/* The optional signatures export and its records (vorlax/signatures.h): an addition beside the
 * descriptor, reached from symbols of their own so the records above keep their record as it was. */
__attribute__((visibility("default"))) void vorlax_abi_probe_signature_records(PluginSignatures* table,
                                                                             HandleSignature* handle,
                                                                             FunctionSignature* function,
                                                                             ParameterSignature* parameter);
/* Pointer parameters again, so no instance of these records has to be built and their sizes do not
   affect how the function is called. */
void vorlax_abi_probe_signature_records(PluginSignatures* table, HandleSignature* handle, FunctionSignature* function,
                                        ParameterSignature* parameter) {
    (void)table, (void)handle, (void)function, (void)parameter;
}
/* The header already names this function pointer type, so the constant uses it directly and needs
   no __typeof__ of a function. */
__attribute__((visibility("default"))) const PluginSignaturesFn vorlax_abi_probe_signatures_export;
const PluginSignaturesFn vorlax_abi_probe_signatures_export = 0;

/* The host library's notice handler setter, added after the table above was fixed. */
__attribute__((visibility("default"))) const __typeof__(&vorlax_host_set_notice_handler) vorlax_abi_probe_notice_handler;
/* As a further member of VorlaxAbiFunctions this pointer would grow the struct from 32 to 33
   pointers, 256 to 264 bytes where a pointer takes 8, and so alter an existing symbol's type. A
   separate constant only adds a symbol. */
const __typeof__(&vorlax_host_set_notice_handler) vorlax_abi_probe_notice_handler = 0;
