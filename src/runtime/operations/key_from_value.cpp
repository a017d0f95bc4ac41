#include "runtime/operations/key_from_value.h"

#include <bit>

#include "runtime/support/small_stack.h"

namespace vorlax {

namespace {

KeyConversion success(HashKey key) { return {OwnedKey::adopt(key), KeyFailure::None, Value::nil()}; }
KeyConversion failure(KeyFailure why, Value culprit) { return {OwnedKey(), why, culprit}; }

// A tuple or struct instance being converted: its items from `next` on are still to convert; the
// keys of those done wait on the key stack from `base` on.
struct Pending {
    Value value;
    const Value* items;
    uint64_t count;
    uint64_t next;
    size_t base;
    uint64_t shape_sig;       // struct only
    int64_t hash_override;    // struct only, when has_override
    bool has_override;
};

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

// The key of a value that is neither a tuple nor a struct instance.
KeyConversion scalar_key(Value v) {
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

bool is_composite(Value v) { return v.is(ValueKind::Tuple) || v.is(ValueKind::Struct); }

// The work-list record of a tuple or struct instance whose items are to be converted; a struct
// asks `shapes` for its shape first and fails without one.
bool open_composite(Value v, const StructShapeSource* shapes, size_t base, Pending& pending) {
    pending = Pending{v, nullptr, 0, 0, base, 0, 0, false};
    if (v.is(ValueKind::Tuple)) {
        auto* tuple = v.body_as<TupleBody>();
        pending.items = tuple->items;
        pending.count = tuple->count;
        return true;
    }
    auto* instance = v.body_as<StructBody>();
    StructKeyShape shape{};
    if (shapes == nullptr || shapes->shape_of == nullptr || !shapes->shape_of(shapes->context, *instance, shape))
        return false;
    pending.items = instance->fields;
    pending.count = instance->count;
    pending.shape_sig = shape.shape_sig;
    pending.has_override = shape.hash_override.has_value();
    pending.hash_override = shape.hash_override.value_or(0);
    return true;
}

}  // namespace

// Items are converted depth first, in order: a struct is asked for its shape when it is reached,
// before its fields, and the first item that cannot be a key ends the walk. Each tuple or struct
// key is made once its items are done. The composites still under way wait on a work list and
// their finished keys on a key stack, not on the thread's stack: a key may nest deeper than any
// stack. On a failure the keys made so far are released innermost composite first, each
// composite's keys in order.
KeyConversion key_from_value(Value v, const StructShapeSource* shapes) noexcept {
    if (!is_composite(v)) return scalar_key(v);
    SmallStack<Pending> pending;
    SmallStack<HashKey, 16> done;
    auto fail = [&](KeyConversion why) {
        while (!pending.empty()) {
            size_t base = pending.back().base;
            for (size_t i = base; i < done.size(); ++i) key_release(done[i]);
            done.resize_down(base);
            pending.pop();
        }
        return why;
    };
    Pending opened;
    if (!open_composite(v, shapes, 0, opened)) return failure(KeyFailure::UnhashableStruct, v);
    pending.push(opened);
    for (;;) {
        Pending& top = pending.back();
        if (top.next < top.count) {
            Value item = top.items[top.next++];
            if (is_composite(item)) {
                if (!open_composite(item, shapes, done.size(), opened))
                    return fail(failure(KeyFailure::UnhashableStruct, item));
                pending.push(opened);  // `top` is invalid from here on
                continue;
            }
            KeyConversion element = scalar_key(item);
            if (!element.ok()) return fail(std::move(element));
            done.push(element.key.release());
            continue;
        }
        const HashKey* keys = done.data() + top.base;
        size_t count = done.size() - top.base;
        HashKey made = top.value.is(ValueKind::Tuple)
                           ? tuple_key_taking(keys, count)
                           : struct_key_taking(top.value.body_as<StructBody>()->type_id, top.shape_sig, keys, count,
                                             top.has_override ? std::optional<int64_t>(top.hash_override)
                                                              : std::nullopt);
        done.resize_down(top.base);  // their references moved into the new key
        pending.pop();
        if (pending.empty()) return success(made);
        done.push(made);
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
