// The truth test of value words.
#include "runtime/operations/truth.h"

#include "runtime/object/bigint.h"
#include "runtime/object/borrow.h"
#include "runtime/object/heap.h"

namespace vorlax {

// Decides truth from the word itself for immediates and from a length, count or zero test on the
// borrowed body for heap kinds; floats are handled before the switch, which has no case for them.
bool is_truthy(ValueWord word) noexcept {
    const Value v = Value::from_bits(word);
    // The shift drops the sign bit, so -0.0 (0x8000000000000000) becomes 0, while a NaN keeps its
    // exponent bits and is true.
    if (v.is_float()) return (v.bits() << 1) != 0;  // only +0.0 and -0.0 are false
    switch (v.kind()) {
    case ValueKind::Int:
        return (v.bits() & Value::PAYLOAD_MASK) != 0;
    case ValueKind::Bool:
        return v.as_bool();
    case ValueKind::Nil:
        return false;
    case ValueKind::BigInt:
        return !bigint_is_zero(*v.body_as<BigIntBody>());
    case ValueKind::Str:
        return v.body_as<StrBody>()->text.length != 0;
    case ValueKind::Bytes:
        return v.body_as<BytesBody>()->length != 0;
    case ValueKind::Tuple:
        return v.body_as<TupleBody>()->count != 0;
    case ValueKind::List:
    case ValueKind::Dict:
    case ValueKind::Set:
        return collection_length(v.body()) != 0;
    case ValueKind::Extended:
        if (extended_tag(v.body()) == EXTENDED_COMPLEX) {
            auto* c = v.body_as<ComplexBody>();
            // Compared by value, not by bits, so a part of -0.0 still counts as zero.
            return c->real != 0.0 || c->imag != 0.0;  // a NaN part compares unequal
        }
        return true;
    default:  // Symbol, Closure, Struct, FunctionRef, TypeRef
        return true;
    }
}

}  // namespace vorlax
