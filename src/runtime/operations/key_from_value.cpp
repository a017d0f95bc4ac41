#include "runtime/operations/key_from_value.h"

#include <bit>
#include <vector>

namespace vorlax {

namespace {

KeyConversion success(HashKey key) { return {OwnedKey::adopt(key), KeyFailure::None, Value::nil()}; }
KeyConversion failure(KeyFailure why, Value culprit) { return {OwnedKey(), why, culprit}; }

// Converts `count` values into keys (the memory form of a key array, each owning its references);
// on the first failure releases the keys made so far.
KeyConversion convert_all(const Value* items, uint64_t count, const StructShapeSource* shapes,
                          std::vector<HashKey>& keys) {
    keys.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
        KeyConversion element = key_from_value(items[i], shapes);
        if (!element.ok()) {
            for (HashKey& done : keys) key_release(done);
            keys.clear();
            return element;
        }
        keys.push_back(element.key.release());
    }
    return success(HashKey::nil());
}

KeyConversion tuple_key(Value v, const StructShapeSource* shapes) {
    auto* tuple = v.body_as<TupleBody>();
    std::vector<HashKey> keys;
    KeyConversion elements = convert_all(tuple->items, tuple->count, shapes, keys);
    if (!elements.ok()) return elements;
    return success(make_tuple_key(keys.data(), keys.size()));
}

KeyConversion struct_key(Value v, const StructShapeSource* shapes) {
    auto* instance = v.body_as<StructBody>();
    StructKeyShape shape{};
    if (shapes == nullptr || shapes->shape_of == nullptr || !shapes->shape_of(shapes->context, *instance, shape))
        return failure(KeyFailure::UnhashableStruct, v);
    std::vector<HashKey> keys;
    KeyConversion fields = convert_all(instance->fields, instance->count, shapes, keys);
    if (!fields.ok()) return fields;
    return success(make_struct_key(instance->type_id, shape.shape_sig, keys.data(), keys.size(), shape.hash_override));
}

KeyConversion shared_key(Value v, HashKey key) {
    add_ref(v);  // the key's own reference
    return success(key);
}

const char* kind_name(Value v) {
    switch (v.kind()) {
    case ValueKind::Closure: return "closure";
    case ValueKind::Struct: return "struct";
    case ValueKind::FunctionRef: return "function";
    case ValueKind::List: return "list";
    case ValueKind::Dict: return "dict";
    case ValueKind::Set: return "set";
    case ValueKind::Bytes: return "bytes";
    case ValueKind::TypeRef: return "type";
    case ValueKind::Extended: return "extended";
    default: return "value";
    }
}

}  // namespace

KeyConversion key_from_value(Value v, const StructShapeSource* shapes) noexcept {
    if (v.is_float()) return success(HashKey::float_bits(v.bits()));
    switch (v.kind()) {
    case ValueKind::Int:
        return success(HashKey::integer(v.as_int()));
    case ValueKind::Bool:
        return success(HashKey::boolean(v.as_bool()));
    case ValueKind::Nil:
        return success(HashKey::nil());
    case ValueKind::Symbol:
        return success(HashKey::symbol(v.as_id()));
    case ValueKind::Str:
        return shared_key(v, HashKey::str(v.body_as<StrBody>()));
    case ValueKind::BigInt:
        return shared_key(v, HashKey::bigint(v.body_as<BigIntBody>()));
    case ValueKind::Tuple:
        return tuple_key(v, shapes);
    case ValueKind::Struct:
        return struct_key(v, shapes);
    case ValueKind::Extended:
        if (extended_tag(v.body()) == EXTENDED_COMPLEX) {
            auto* c = v.body_as<ComplexBody>();
            return success(HashKey::complex(std::bit_cast<uint64_t>(c->real), std::bit_cast<uint64_t>(c->imag)));
        }
        return failure(KeyFailure::Unhashable, v);
    default:  // Closure, FunctionRef, List, Dict, Set, Bytes, TypeRef
        return failure(KeyFailure::Unhashable, v);
    }
}

std::string key_failure_message(const KeyConversion& conversion) {
    std::string message = "TypeError: unhashable type: '";
    message += kind_name(conversion.culprit);
    message += '\'';
    if (conversion.failure == KeyFailure::UnhashableStruct) message += " (no key shape for this struct type)";
    return message;
}

}  // namespace vorlax
