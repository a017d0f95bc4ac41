// The public value and heap headers: what a C compiler sees of them matches the runtime's own
// layouts and encodings, and a C++ host fills HostApi with ordinary functions and lambdas.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/collections/dict.h"
#include "runtime/object/heap.h"
#include "runtime/object/make.h"
#include "runtime/object/value.h"
#include "vorlax/heap.h"
#include "vorlax/plugin.h"

// Each of these C functions writes a list of numbers into the caller's buffer and returns a count,
// which c_view turns into a vector. The first two tests build the same list from the runtime's C++
// types and compare the vectors, so both sides must keep the same entries in the same order. The
// third test needs no list: it builds values with the runtime and reads them through the public
// records and helpers. The last fills a HostApi table and calls through a copy of it.
extern "C" size_t vorlax_c_view_of_value_layouts(uint64_t* out, size_t max);
extern "C" size_t vorlax_c_view_of_value_helpers(uint64_t* out, size_t max);

namespace vorlax {
namespace {

std::vector<uint64_t> c_view(size_t (*fill)(uint64_t*, size_t)) {
    // The buffer's size goes to the C side as its max, so a list that grows past 128 entries needs
    // a larger buffer here.
    std::vector<uint64_t> view(128);
    // Trimming to the returned count makes the comparison cover the length too: an entry present
    // on one side only fails the test.
    view.resize(fill(view.data(), view.size()));
    return view;
}

// Entries are matched by position alone. The dict's map fields are the map's offset plus the
// field's offset within it, so they count from the start of the body.
TEST(ValueHeader, CSeesTheRuntimesLayouts) {
    // The same list as the C side, taken from the runtime's own C++ types.
    const std::vector<uint64_t> runtime_view = {
        sizeof(HeapHeader), sizeof(Text), sizeof(StrBody), sizeof(BytesBody),
        sizeof(TupleBody), offsetof(TupleBody, count),
        sizeof(StructBody), offsetof(StructBody, instance_number), offsetof(StructBody, type_id),
        offsetof(StructBody, flags),
        sizeof(BigIntBody), offsetof(BigIntBody, _mp_size), offsetof(BigIntBody, _mp_d),
        sizeof(ListBody), offsetof(ListBody, capacity), offsetof(ListBody, items), offsetof(ListBody, length),
        sizeof(HashKey), sizeof(KeyArray),
        sizeof(DictEntry), offsetof(DictEntry, value), sizeof(SetEntry),
        sizeof(DictBody), offsetof(DictBody, map) + offsetof(DictMap, entries),
        offsetof(DictBody, map) + offsetof(DictMap, length), offsetof(DictBody, map) + offsetof(DictMap, index),
        offsetof(DictBody, map) + offsetof(DictMap, k0), sizeof(SetBody),
        sizeof(IndexTable), sizeof(NameEntry), sizeof(NameMap),
        sizeof(ClosureBody), offsetof(ClosureBody, bound), offsetof(ClosureBody, scope),
        sizeof(ModuleBody), offsetof(ModuleBody, globals), sizeof(UnionBody), sizeof(MetaBody),
        sizeof(PluginObjectBody), offsetof(PluginObjectBody, release), offsetof(PluginObjectBody, library),
        sizeof(NamedValueBody), offsetof(NamedValueBody, value),
        sizeof(ComplexBody), offsetof(ComplexBody, imag), sizeof(LoadedLibraryBlock),
        EXTENDED_PLUGIN_OBJECT, EXTENDED_COMPLEX, EXTENDED_BODY_SIZE,
        TUPLE_BLOCK_SIZE, STRUCT_BLOCK_SIZE, COMPLEX_BLOCK_SIZE,
        PLUGIN_ABI_VERSION,
    };
    EXPECT_EQ(c_view(vorlax_c_view_of_value_layouts), runtime_view);
}

TEST(ValueHeader, CHelpersEncodeAsTheRuntime) {
    // Four words give a stand-alone block: the body starts at the third, 16 bytes in, so
    // header_of(body) has to land exactly on body_storage[0].
    alignas(8) int64_t body_storage[4] = {0, 0, 0, 0};
    const void* body = &body_storage[2];
    auto bits = [](Value v) { return v.bits(); };
    // Signed results are compared as 64-bit words, so a decoded -1 is expected as uint64_t(-1),
    // with all bits set.
    const std::vector<uint64_t> runtime_view = {
        bits(Value::nil()), bits(Value::boolean(true)), bits(Value::boolean(false)),
        bits(Value::integer(-1)), bits(Value::integer(Value::SMALL_INT_MAX)), bits(Value::integer(Value::SMALL_INT_MIN)),
        uint64_t(-1), uint64_t(Value::SMALL_INT_MIN), uint64_t(Value::SMALL_INT_MAX),
        Value::CANONICAL_NAN, Value::CANONICAL_NAN, 0x7FF4000000000000ull, 0x7FF0000000000000ull,
        bits(Value::from_float(1.5)), Value::CANONICAL_NAN,
        1, 0,
        static_cast<uint64_t>(ValueKind::Str),
        1,
        uint64_t{Value::heap(ValueKind::List, body).is_heap()},
        uint64_t{Value::symbol(7).is_heap()},
        uint64_t{Value::from_bits(Value::CANONICAL_NAN).is_heap()},
        bits(Value::type_ref(0xFFFFFFFFu)), Value::function_ref(42).as_id(),
        uint64_t{Value::heap(ValueKind::Str, body).body() == body},
        uint64_t{static_cast<void*>(header_of(body)) == static_cast<void*>(&body_storage[0])},
        1, 1,
    };
    EXPECT_EQ(c_view(vorlax_c_view_of_value_helpers), runtime_view);
}

TEST(ValueHeader, BodiesBuiltByTheRuntimeReadThroughThePublicRecords) {
    Value items[] = {Value::integer(7), Value::from_float(2.5)};
    OwnedValue tuple = make_tuple(items, 2);
    // The record is a borrowed view into the tuple's own block, valid only while `tuple` holds its
    // reference.
    auto* record = static_cast<VxTupleBody*>(vorlax_body(tuple.get().bits()));
    // A wrong count ends the test here, before items are read through a layout that doesn't match.
    ASSERT_EQ(record->count, 2u);
    EXPECT_EQ(vorlax_as_int(record->items[0]), 7);
    EXPECT_EQ(vorlax_as_float(record->items[1]), 2.5);
    // `tuple` is the sole owner, so a count of 1 also shows that reading through the record took
    // no reference.
    EXPECT_EQ(vorlax_header_of(record)->strong, 1);
    EXPECT_EQ(vorlax_header_of(record)->weak, 1);

    // The parts go in as the bits of float values but are read back below as plain numbers.
    OwnedValue complex = make_complex_bits(Value::from_float(1.0).bits(), Value::from_float(-2.0).bits());
    auto* extended = static_cast<VxComplexBody*>(vorlax_body(complex.get().bits()));
    EXPECT_TRUE(vorlax_is_kind(complex.get().bits(), VORLAX_KIND_EXTENDED));
    // The extended kind covers more than one sort of body, so the kind check alone doesn't prove
    // this is a complex; the tag does.
    EXPECT_EQ(extended->tag, VORLAX_EXTENDED_COMPLEX);
    EXPECT_EQ(extended->real, 1.0);
    EXPECT_EQ(extended->imag, -2.0);
}

// Ordinary functions: no noexcept anywhere, as a host writes them.
std::vector<std::string> g_made;
ValueWord plain_make_str(const char* utf8, size_t length) {
    // Copies exactly `length` bytes, so the text needs no terminator. The result is the new size
    // of g_made: 1 for the first string after a clear.
    g_made.emplace_back(utf8, length);
    return vorlax_make_int(static_cast<int64_t>(g_made.size()));
}
// The data pointer is never read, which lets the test pass nullptr with a length of 3.
ValueWord plain_make_bytes(const uint8_t*, size_t length) { return vorlax_make_int(static_cast<int64_t>(length)); }

TEST(ValueHeader, HostApiTakesPlainFunctionsAndLambdas) {
    HostApi api{};
    api.make_str = plain_make_str;
    api.make_bytes = &plain_make_bytes;
    // A lambda converts to a function pointer only while it captures nothing. The factor of ten
    // sets this result apart from a bare count: 4 items give 40.
    api.make_list = [](const ValueWord*, size_t count) { return vorlax_make_int(static_cast<int64_t>(count) * 10); };
    // The unary plus turns the lambda into a function pointer before the assignment, covering the
    // explicit form beside the implicit one above.
    api.make_dict = +[](const ValueWord*, const ValueWord*, size_t count) -> ValueWord {
        return vorlax_make_bool(count != 0);
    };
    HostApi copy = api;  // an aggregate of function pointers: copies and assigns like one
    // g_made is global and outlives a test run, so without this a repeated run in one process
    // would get 2 from make_str instead of 1.
    g_made.clear();
    EXPECT_EQ(vorlax_as_int(copy.make_str("ab", 2)), 1);
    EXPECT_EQ(g_made, std::vector<std::string>{"ab"});
    EXPECT_EQ(vorlax_as_int(copy.make_bytes(nullptr, 3)), 3);
    EXPECT_EQ(vorlax_as_int(copy.make_list(nullptr, 4)), 40);
    EXPECT_EQ(copy.make_dict(nullptr, nullptr, 0), VORLAX_FALSE);
}

}  // namespace
}  // namespace vorlax
