/* The public value and heap headers compiled as C11 (with -pedantic-errors): the record layouts
 * and what the inline helpers compute, as a C compiler sees them, for the C++ side to compare with
 * the runtime. */
#include <stddef.h>

#include "vorlax/heap.h"
#include "vorlax/plugin.h"

/* Describes the public headers as numbers a C++ caller can compare. Each of the two functions
   builds a local array, one of sizes, offsets and constants, the other of helper results, and
   hands it to copy_view, which fills the caller's buffer. The position in the array is the only
   link to the expected value, so entries may be added or moved only together with the C++ list. */
size_t vorlax_c_view_of_value_layouts(uint64_t* out, size_t max);
size_t vorlax_c_view_of_value_helpers(uint64_t* out, size_t max);

static size_t copy_view(const uint64_t* view, size_t count, uint64_t* out, size_t max) {
    size_t i;
    for (i = 0; i < count && i < max; ++i) out[i] = view[i];
    /* Returns the full count even when max cut the copy short: 70 entries with a max of 64 write
       64 and return 70, so the caller can tell that some are absent. */
    return count;
}

size_t vorlax_c_view_of_value_layouts(uint64_t* out, size_t max) {
    const uint64_t view[] = {
        sizeof(VxHeapHeader), sizeof(VxText), sizeof(VxStrBody), sizeof(VxBytesBody),
        sizeof(VxTupleBody), offsetof(VxTupleBody, count),
        sizeof(VxStructBody), offsetof(VxStructBody, instance_number), offsetof(VxStructBody, type_id),
        offsetof(VxStructBody, flags),
        sizeof(VxBigIntBody), offsetof(VxBigIntBody, size), offsetof(VxBigIntBody, limbs),
        sizeof(VxListBody), offsetof(VxListBody, capacity), offsetof(VxListBody, items), offsetof(VxListBody, length),
        sizeof(VxHashKey), sizeof(VxKeyArray),
        sizeof(VxDictEntry), offsetof(VxDictEntry, value), sizeof(VxSetEntry),
        sizeof(VxDictBody), offsetof(VxDictBody, entries), offsetof(VxDictBody, length),
        offsetof(VxDictBody, index), offsetof(VxDictBody, k0), sizeof(VxSetBody),
        sizeof(VxIndexTable), sizeof(VxNameEntry), sizeof(VxNameMap),
        sizeof(VxClosureBody), offsetof(VxClosureBody, bound), offsetof(VxClosureBody, scope),
        sizeof(VxModuleBody), offsetof(VxModuleBody, globals), sizeof(VxUnionBody), sizeof(VxMetaBody),
        sizeof(VxPluginObjectBody), offsetof(VxPluginObjectBody, release), offsetof(VxPluginObjectBody, library),
        sizeof(VxNamedValueBody), offsetof(VxNamedValueBody, value),
        sizeof(VxComplexBody), offsetof(VxComplexBody, imag), sizeof(VxLoadedLibraryBlock),
        VORLAX_EXTENDED_PLUGIN_OBJECT, VORLAX_EXTENDED_COMPLEX, VORLAX_EXTENDED_BODY_SIZE,
        VORLAX_TUPLE_BLOCK_SIZE, VORLAX_STRUCT_BLOCK_SIZE, VORLAX_EXTENDED_BLOCK_SIZE,
        VORLAX_ABI_VERSION,
    };
    /* The count comes from the array itself, so a new entry needs no other change in this
       function. */
    return copy_view(view, sizeof view / sizeof view[0], out, max);
}

size_t vorlax_c_view_of_value_helpers(uint64_t* out, size_t max) {
    int64_t body_storage[4] = {0, 0, 0, 0};
    /* Slots 0 and 1 stand in for the header, and the address is only tagged, untagged and
       compared, so the zeros in the storage are not read as a real body. */
    const void* body = &body_storage[2];
    /* Decoders get literal words where possible, so a mistake shared by an encoder and its decoder
       cannot cancel out. The word ending in 0x123 is asked only for its kind; that address is not
       followed. 0.0 / 0.0 * 0.0 yields a NaN whose sign C leaves open, yet make_float must turn it
       into the one canonical pattern. -2.25 is exact in binary, so comparing with == after the
       round trip is sound. */
    const uint64_t view[] = {
        vorlax_make_nil(), vorlax_make_bool(1), vorlax_make_bool(0),
        vorlax_make_int(-1), vorlax_make_int(VORLAX_SMALL_INT_MAX), vorlax_make_int(VORLAX_SMALL_INT_MIN),
        (uint64_t)vorlax_as_int(UINT64_C(0x7FF87FFFFFFFFFFF)), (uint64_t)vorlax_as_int(UINT64_C(0x7FF8400000000000)),
        (uint64_t)vorlax_as_int(UINT64_C(0x7FF83FFFFFFFFFFF)),
        vorlax_make_float_bits(UINT64_C(0xFFF8000000000000)), vorlax_make_float_bits(UINT64_C(0x7FFC000000000000)),
        vorlax_make_float_bits(UINT64_C(0x7FF4000000000000)), vorlax_make_float_bits(UINT64_C(0x7FF0000000000000)),
        vorlax_make_float(1.5), vorlax_make_float(0.0 / 0.0 * 0.0),
        (uint64_t)vorlax_is_float(VORLAX_CANONICAL_NAN), (uint64_t)vorlax_is_float(vorlax_make_int(0)),
        vorlax_kind(UINT64_C(0xFFFC000000000123)),
        (uint64_t)vorlax_is_kind(UINT64_C(0xFFFC000000000123), VORLAX_KIND_STR),
        (uint64_t)vorlax_is_heap(vorlax_make_heap(VORLAX_KIND_LIST, body)),
        (uint64_t)vorlax_is_heap(vorlax_make_id(VORLAX_KIND_SYMBOL, 7)),
        (uint64_t)vorlax_is_heap(VORLAX_CANONICAL_NAN),
        vorlax_make_id(VORLAX_KIND_TYPE_REF, 0xFFFFFFFFu), vorlax_as_id(vorlax_make_id(VORLAX_KIND_FUNCTION_REF, 42)),
        (uint64_t)(vorlax_body(vorlax_make_heap(VORLAX_KIND_STR, body)) == body),
        (uint64_t)((void*)vorlax_header_of(body) == (void*)&body_storage[0]),
        (uint64_t)vorlax_as_bool(VORLAX_TRUE), (uint64_t)(vorlax_as_float(vorlax_make_float(-2.25)) == -2.25),
    };
    return copy_view(view, sizeof view / sizeof view[0], out, max);
}
