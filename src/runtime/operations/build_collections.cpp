// Building dicts and sets as the VM does (build_collections.h), and the word makers of
// vorlax/module/runtime.hpp that stand on it.
#include "runtime/operations/build_collections.h"

#include <cstring>
#include <span>
#include <vector>

#include "runtime/collections/dict.h"
#include "runtime/object/borrow.h"
#include "runtime/support/fatal.h"

namespace vorlax {

namespace {

// Releases the values from `first` on, which a failed build took over but never used.
void release_rest(std::span<OwnedValue> values, size_t first) {
    for (size_t i = first; i < values.size(); ++i) values[i] = OwnedValue();
}

// Converts every item to a key and hands it to `insert` (key, index); stops at the first value
// that cannot be a key, releasing the collection and every item not yet inserted, in that order.
template <class Insert>
Result<OwnedValue> build(OwnedValue collection, std::span<OwnedValue> items, std::span<OwnedValue> values,
                      const StructShapeSource* shapes, Insert&& insert) {
    for (size_t i = 0; i < items.size(); ++i) {
        KeyConversion key = key_from_value(items[i].get(), shapes);
        if (!key.ok()) {
            Failure error = Failure::composed(key_failure_message(key));  // before the culprit is released
            collection = OwnedValue();
            release_rest(items, i);
            release_rest(values, i);
            return fail(std::move(error));
        }
        items[i] = OwnedValue();  // the key holds its own references
        insert(std::move(key.key), i);
    }
    return collection;
}

std::vector<OwnedValue> adopt_all(const Value* words, size_t count) {
    std::vector<OwnedValue> owned;
    owned.reserve(count);
    for (size_t i = 0; i < count; ++i) owned.push_back(OwnedValue::adopt(words[i]));
    return owned;
}

}  // namespace

Result<OwnedValue> try_make_dict(std::vector<OwnedValue> keys, std::vector<OwnedValue> values,
                              const StructShapeSource* shapes) {
    if (values.size() < keys.size()) fatal("try_make_dict: %zu keys and %zu values", keys.size(), values.size());
    OwnedValue dict = new_dict();
    auto& body = *dict.get().body_as<DictBody>();
    std::span<OwnedValue> paired(values.data(), keys.size());
    return build(std::move(dict), keys, paired, shapes,
                 [&](OwnedKey key, size_t i) { dict_insert(body, std::move(key), std::move(values[i])); });
}

Result<OwnedValue> try_make_set(std::vector<OwnedValue> items, const StructShapeSource* shapes) {
    OwnedValue set = new_set();
    auto& body = *set.get().body_as<SetBody>();
    return build(std::move(set), items, {}, shapes, [&](OwnedKey key, size_t) { (void)set_insert(body, std::move(key)); });
}

Result<OwnedValue> try_make_dict(const Value* keys, const Value* values, size_t count, const StructShapeSource* shapes) {
    return try_make_dict(adopt_all(keys, count), adopt_all(values, count), shapes);
}

Result<OwnedValue> try_make_set(const Value* items, size_t count, const StructShapeSource* shapes) {
    return try_make_set(adopt_all(items, count), shapes);
}

}  // namespace vorlax

// ---- the words of vorlax/module/runtime.hpp ----------------------------------------------------

namespace vorlax {

namespace {

const Value* as_values(const ValueWord* words) { return reinterpret_cast<const Value*>(words); }

ValueWord or_nil(Result<OwnedValue> built) { return built ? built->release().bits() : Value::nil().bits(); }

// The key of a word taken over (released here, the key keeping its own references), or a failure
// with the word released.
KeyConversion key_taking(ValueWord word) {
    OwnedValue owned = OwnedValue::adopt(Value::from_bits(word));
    return key_from_value(owned.get());
}

}  // namespace

ValueWord make_dict_word(const ValueWord* keys, const ValueWord* values, size_t count) noexcept {
    return or_nil(try_make_dict(as_values(keys), as_values(values), count));
}

ValueWord make_set_word(const ValueWord* items, size_t count) noexcept {
    return or_nil(try_make_set(as_values(items), count));
}

bool dict_put_word(ValueWord dict, ValueWord key, ValueWord value) noexcept {
    OwnedValue owned_value = OwnedValue::adopt(Value::from_bits(value));
    KeyConversion converted = key_taking(key);
    if (!converted.ok()) return false;
    dict_insert(*Value::from_bits(dict).body_as<DictBody>(), std::move(converted.key), std::move(owned_value));
    return true;
}

bool set_add_word(ValueWord set, ValueWord item) noexcept {
    KeyConversion converted = key_taking(item);
    if (!converted.ok()) return false;
    (void)set_insert(*Value::from_bits(set).body_as<SetBody>(), std::move(converted.key));
    return true;
}

bool key_of_word(ValueWord word, VxHashKey& key) noexcept {
    KeyConversion converted = key_from_value(Value::from_bits(word));
    if (!converted.ok()) return false;
    const HashKey taken = converted.key.release();
    std::memcpy(&key, &taken, sizeof key);
    return true;
}

void release_key(VxHashKey& key) noexcept {
    HashKey own;
    std::memcpy(&own, &key, sizeof own);
    key_release(own);
    std::memcpy(&key, &own, sizeof key);
}

const HostApi& runtime_host() noexcept {
    static constexpr HostApi table = {
        .make_str = [](const char* utf8, size_t length) { return make_str_word({utf8, length}); },
        .make_bytes = [](const uint8_t* data, size_t length) {
            return make_bytes_word({reinterpret_cast<const char*>(data), length});
        },
        .make_list = [](const ValueWord* items, size_t count) { return make_list_word(items, count); },
        .make_dict = [](const ValueWord* keys, const ValueWord* values, size_t count) {
            return make_dict_word(keys, values, count);
        },
    };
    return table;
}

}  // namespace vorlax

// ---- reading collections and keys (vorlax/module/runtime.hpp) -----------------------------------

namespace vorlax {

void take_reader_mark(ValueWord collection) noexcept {
    take_reader_mark(static_cast<CollectionPrefix*>(Value::from_bits(collection).body())->borrow);
}

void drop_reader_mark(ValueWord collection) noexcept {
    drop_reader_mark(static_cast<CollectionPrefix*>(Value::from_bits(collection).body())->borrow);
}

ValueWord key_value_word(const VxHashKey& key) noexcept {
    HashKey own;
    std::memcpy(&own, &key, sizeof own);
    return key_to_value(own).release().bits();
}

}  // namespace vorlax
