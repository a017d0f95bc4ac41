#include "host/lib/values.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/support/fatal.h"
#include "runtime/value/heap.h"

namespace vorlax::host {

void* alloc_object(size_t body_size) {
    auto* header = static_cast<HeapHeader*>(std::calloc(1, sizeof(HeapHeader) + body_size));
    if (header == nullptr) fatal("out of memory allocating a %zu-byte object", body_size);
    header->strong = 1;
    header->weak = 1;
    return header + 1;
}

static void* copy_bytes(std::string_view bytes) {
    if (bytes.empty()) return nullptr;
    void* data = std::malloc(bytes.size());
    if (data == nullptr) fatal("out of memory copying %zu bytes", bytes.size());
    std::memcpy(data, bytes.data(), bytes.size());
    return data;
}

Value make_str(std::string_view text) {
    auto* body = static_cast<StrBody*>(alloc_object(sizeof(StrBody)));
    body->text = {text.size(), static_cast<char*>(copy_bytes(text)), text.size()};
    return Value::heap(ValueKind::Str, body);
}

Value make_bytes(std::string_view bytes) {
    auto* body = static_cast<BytesBody*>(alloc_object(sizeof(BytesBody)));
    body->data = static_cast<uint8_t*>(copy_bytes(bytes));
    body->length = bytes.size();
    return Value::heap(ValueKind::Bytes, body);
}

Value make_bigint(std::string_view digits, int base) {
    auto* body = static_cast<BigIntBody*>(alloc_object(sizeof(BigIntBody)));
    std::string text(digits);
    if (mpz_init_set_str(body, text.c_str(), base) != 0) fatal("bad big integer literal '%s'", text.c_str());
    return Value::heap(ValueKind::BigInt, body);
}

Value make_tuple(const Value* items, size_t count) {
    auto* body = static_cast<TupleBody*>(alloc_object(sizeof(TupleBody)));
    body->count = count;
    if (count != 0) {
        body->items = static_cast<Value*>(copy_bytes({reinterpret_cast<const char*>(items), count * sizeof(Value)}));
    }
    return Value::heap(ValueKind::Tuple, body);
}

Value make_tuple(std::initializer_list<Value> items) { return make_tuple(items.begin(), items.size()); }

Value make_complex(double real, double imag) {
    auto* body = static_cast<ComplexBody*>(alloc_object(EXTENDED_BODY_SIZE));
    body->tag = EXTENDED_COMPLEX;
    body->real = real;
    body->imag = imag;
    return Value::heap(ValueKind::Extended, body);
}

int64_t strong_count(Value v) { return header_of(v.body())->strong; }

}  // namespace vorlax::host
