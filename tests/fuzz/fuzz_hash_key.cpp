// Hashable keys across kinds: values of every kind (numbers of four kinds that may be equal, nil,
// symbols, strings, big integers, nested tuples, complex numbers, struct instances, and kinds that
// cannot be keys) become keys. The keys must keep the laws dicts rely on (equality is symmetric,
// equal keys hash alike, a copy and a round trip through a value equal the original, equal exact
// integers are equal keys), and dicts and sets built from the values must find every key.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "runtime/collections/dict.h"
#include "runtime/collections/hash_key.h"
#include "runtime/operations/key_from_value.h"
#include "../cpp/host_results.h"

using namespace vorlax;

namespace {

// Struct types 0..5: type 5 cannot be a key; the others share shapes in pairs (type_id takes no part
// in equality), and shape 2 carries a hash override, derived from the shape alone so that equal
// instances still hash alike.
bool shape_of(void*, const StructBody& instance, StructKeyShape& shape) {
    if (instance.type_id >= 5) return false;
    shape.shape_sig = instance.type_id / 2;
    shape.hash_override = shape.shape_sig == 2 ? std::optional<int64_t>(-7) : std::nullopt;
    return true;
}
const StructShapeSource SHAPES{shape_of, nullptr};

struct Built {
    OwnedValue value;
    bool hashable;   // whether key_from_value must succeed
};

double interesting_double(FuzzedDataProvider& in) {
    static const double table[] = {0.0, -0.0, 1.0, -1.0, 2.0, 0.5, 1e16, 9007199254740992.0, 9223372036854775808.0,
                                   -9223372036854775808.0, 70368744177664.0, std::numeric_limits<double>::infinity(),
                                   -std::numeric_limits<double>::infinity(), std::nan("")};
    if (in.ConsumeBool()) return in.PickValueInArray(table);
    uint64_t bits = in.ConsumeIntegral<uint64_t>();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

int64_t interesting_integer(FuzzedDataProvider& in) {
    static const int64_t table[] = {0, 1, -1, 2, Value::SMALL_INT_MAX, Value::SMALL_INT_MIN, INT64_MAX, INT64_MIN,
                                    int64_t{1} << 53, (int64_t{1} << 53) + 1, int64_t{1} << 62};
    return in.ConsumeBool() ? in.PickValueInArray(table) : in.ConsumeIntegral<int64_t>();
}

Built build(FuzzedDataProvider& in, int depth) {
    int kind = in.ConsumeIntegralInRange(0, depth < 4 ? 11 : 8);
    switch (kind) {
    case 0: {
        int64_t n = interesting_integer(in);
        n = std::max(Value::SMALL_INT_MIN, std::min(Value::SMALL_INT_MAX, n));
        return {OwnedValue::adopt(Value::integer(n)), true};
    }
    case 1: return {OwnedValue::adopt(Value::from_float(interesting_double(in))), true};
    case 2: return {OwnedValue::adopt(Value::boolean(in.ConsumeBool())), true};
    case 3: return {OwnedValue(), true};
    case 4: return {OwnedValue::adopt(Value::symbol(in.ConsumeIntegralInRange<uint32_t>(0, 3))), true};
    case 5: return {host::make_str(in.ConsumeRandomLengthString(6)), true};
    case 6: {
        // A big integer, also within the small range and the signed 64-bit range (equal to an Int key).
        std::string digits = std::to_string(interesting_integer(in));
        if (in.ConsumeBool()) digits += "0000000000000000000";
        return {host::make_bigint(digits), true};
    }
    case 7: {
        double re = interesting_double(in), im = interesting_double(in);
        return {host::make_complex(re, im), true};
    }
    case 8: return {in.ConsumeBool() ? host::make_bytes("b") : host::make_list({}), false};
    case 9:
    case 10: {
        std::vector<OwnedValue> items;
        bool hashable = true;
        size_t count = in.ConsumeIntegralInRange<size_t>(0, 3);
        for (size_t i = 0; i < count; ++i) {
            Built item = build(in, depth + 1);
            items.push_back(std::move(item.value));
            hashable = hashable && item.hashable;
        }
        if (kind == 9) return {host::make_tuple(std::move(items)), hashable};
        uint32_t type_id = in.ConsumeIntegralInRange<uint32_t>(0, 5);
        OwnedValue instance = count == 0   ? host::make_struct({}, type_id)
                              : count == 1 ? host::make_struct({std::move(items[0])}, type_id)
                              : count == 2 ? host::make_struct({std::move(items[0]), std::move(items[1])}, type_id)
                                           : host::make_struct({std::move(items[0]), std::move(items[1]),
                                                                std::move(items[2])}, type_id);
        return {std::move(instance), hashable && type_id < 5};
    }
    default: return {OwnedValue::adopt(Value::integer(in.ConsumeIntegralInRange<int64_t>(-2, 2))), true};
    }
}

bool has_nan(const HashKey& key) {
    if (key.tag == HashKeyTag::Float) {
        double d;
        uint64_t bits = key.float_pattern();
        std::memcpy(&d, &bits, sizeof d);
        return std::isnan(d);
    }
    for (const HashKey& element : key_elements(key)) {
        if (has_nan(element)) return true;
    }
    return false;
}

// Whether the map holds an entry whose key equals `key`, looked up the way dicts look up.
template <class Map>
const auto* find_entry(Map& map, const HashKey& key) {
    uint64_t hash = key_hash(key, map.k0, map.k1);
    return map.find(hash, [&](const auto& entry) { return entry.hash == hash && keys_equal(entry.key, key); });
}

void check_keys(const std::vector<HashKey>& keys, uint64_t k0, uint64_t k1) {
    for (size_t i = 0; i < keys.size(); ++i) {
        const HashKey& a = keys[i];
        bool reflexive = !has_nan(a);
        fuzz::require(keys_equal(a, a) == reflexive, "a key equals itself unless it holds a NaN");

        HashKey copy = key_copy(a).release();  // a bare record: key_release's own contract is checked
        fuzz::require(keys_equal(copy, a) == reflexive && keys_equal(a, copy) == reflexive, "a copy equals its original");
        fuzz::require(key_hash(copy, k0, k1) == key_hash(a, k0, k1), "a copy hashes as its original");
        key_release(copy);
        fuzz::require(copy.tag == HashKeyTag::Nil, "a released key is Nil");

        OwnedValue back = key_to_value(a);
        KeyConversion again = key_from_value(back.get(), &SHAPES);
        fuzz::require(again.ok(), "the value of a key is a key again");
        fuzz::require(keys_equal(again.key.get(), a) == reflexive, "a key's value gives back an equal key");
        fuzz::require(key_hash(again.key.get(), k0, k1) == key_hash(a, k0, k1), "a key's value hashes as the key");

        for (size_t j = 0; j < keys.size(); ++j) {
            const HashKey& b = keys[j];
            bool equal = keys_equal(a, b);
            fuzz::require(equal == keys_equal(b, a), "key equality is symmetric");
            if (equal) fuzz::require(key_hash(a, k0, k1) == key_hash(b, k0, k1), "equal keys hash alike");
            std::optional<int64_t> x = key_exact_integer(a), y = key_exact_integer(b);
            if (x && y) fuzz::require(equal == (*x == *y), "exact integers are equal keys exactly when equal");
        }
    }
}

// Builds a dict (value: the position) and a set of `values` and finds every key in them.
void check_collections(const std::vector<Value>& values, const std::vector<HashKey>& keys) {
    // The dict and the set each take a reference of their own of every value.
    std::vector<OwnedValue> dict_keys, set_items, positions;
    for (size_t i = 0; i < values.size(); ++i) {
        dict_keys.push_back(OwnedValue::share(values[i]));
        set_items.push_back(OwnedValue::share(values[i]));
        positions.push_back(OwnedValue::adopt(Value::integer(static_cast<int64_t>(i))));
    }
    Result<OwnedValue> dict = host::try_make_dict(std::move(dict_keys), std::move(positions), &SHAPES);
    Result<OwnedValue> set = host::try_make_set(std::move(set_items), &SHAPES);
    fuzz::require(dict.ok() && set.ok(), "dicts and sets of hashable values are built");

    size_t distinct = 0;
    for (size_t i = 0; i < keys.size(); ++i) {
        bool first = true;
        size_t last = i;
        for (size_t j = 0; j < keys.size(); ++j) {
            if (!keys_equal(keys[j], keys[i])) continue;
            if (j < i) first = false;
            last = std::max(last, j);
        }
        distinct += first;
        if (has_nan(keys[i])) continue;  // equal to nothing, so found by nothing
        DictLookup hit = dict_get(*value_of(dict).body_as<DictBody>(), keys[i]);
        fuzz::require(hit.found(), "the dict finds every key it was built from");
        fuzz::require(hit.value().get() == Value::integer(static_cast<int64_t>(last)), "the last value of equal keys wins");
        fuzz::require(find_entry(value_of(set).body_as<SetBody>()->map, keys[i]) != nullptr, "the set finds every key");
    }
    fuzz::require(dict_length(*value_of(dict).body_as<DictBody>()) == distinct, "one dict entry per distinct key");
    fuzz::require(set_length(*value_of(set).body_as<SetBody>()) == distinct, "one set element per distinct key");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    fuzz::BlockBalance balance;
    uint64_t k0 = in.ConsumeIntegral<uint64_t>(), k1 = in.ConsumeIntegral<uint64_t>();

    std::vector<Value> values;  // the hashable ones, lent by `all`
    std::vector<HashKey> keys;  // theirs, in the same order, lent by `owned_keys`
    std::vector<OwnedKey> owned_keys;
    bool all_hashable = true;
    std::vector<OwnedValue> all;
    for (int n = 0; n < 12 && in.remaining_bytes() > 0; ++n) {
        Built built = build(in, 0);
        Value value = all.emplace_back(std::move(built.value)).get();
        KeyConversion conversion = key_from_value(value, &SHAPES);
        fuzz::require(conversion.ok() == built.hashable, "exactly the hashable values become keys");
        if (!conversion.ok()) {
            fuzz::require(conversion.key.get().tag == HashKeyTag::Nil, "a failed conversion owns nothing");
            fuzz::require(key_failure_message(conversion).starts_with("TypeError: unhashable type: '"),
                          "a failed conversion says which type");
            all_hashable = false;
            continue;
        }
        values.push_back(value);
        keys.push_back(owned_keys.emplace_back(std::move(conversion.key)).get());
    }

    check_keys(keys, k0, k1);
    if (!all_hashable) {
        // One value that cannot be a key fails the whole dict and leaves nothing owned.
        std::vector<OwnedValue> shared, nils(all.size());
        for (const OwnedValue& v : all) shared.push_back(OwnedValue::share(v.get()));
        Result<OwnedValue> dict = host::try_make_dict(std::move(shared), std::move(nils), &SHAPES);
        fuzz::require(!dict.ok() && value_of(dict) == Value::nil(), "a dict with an unhashable key is refused");
    }
    check_collections(values, keys);

    keys.clear();
    owned_keys.clear();
    all.clear();
    balance.finish("keys, dicts and sets");
    return 0;
}
