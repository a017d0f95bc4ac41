// Building dicts and sets as the VM does: values become keys, then are inserted in order.
#include <cstdio>
#include <vector>

#include "host/lib/values.h"
#include "runtime/collections/dict.h"
#include "runtime/support/fatal.h"

namespace vorlax::host {

namespace {

// Releases the values from `first` on, which a failed build took over but never used.
void release_rest(const Value* values, size_t first, size_t count) {
    if (values == nullptr) return;
    for (size_t i = first; i < count; ++i) drop_ref(values[i]);
}

// Converts every item to a key and hands it to `insert` (key, index); stops at the first value
// that cannot be a key, releasing the collection and every item not yet inserted.
template <class Insert>
BuiltCollection build(Value collection, const Value* items, const Value* values, size_t count,
                      const StructShapeSource* shapes, Insert&& insert) {
    for (size_t i = 0; i < count; ++i) {
        KeyConversion key = key_from_value(items[i], shapes);
        if (!key.ok()) {
            std::string error = key_failure_message(key);  // before the culprit is released
            drop_ref(collection);
            release_rest(items, i, count);
            release_rest(values, i, count);
            return {Value::nil(), std::move(error)};
        }
        drop_ref(items[i]);  // the key holds its own references
        insert(key.key, i);
    }
    return {collection, {}};
}

Value or_nil(BuiltCollection built, const char* what) {
    if (built.ok()) return built.value;
    std::fprintf(stderr, "vorlax host: %s: %s\n", what, built.error.c_str());
    return Value::nil();
}

Value or_fatal(BuiltCollection built, const char* what) {
    if (!built.ok()) fatal("%s: %s", what, built.error.c_str());
    return built.value;
}

}  // namespace

BuiltCollection try_make_dict(const Value* keys, const Value* values, size_t count, const StructShapeSource* shapes) {
    Value dict = new_dict();
    auto& body = *dict.body_as<DictBody>();
    return build(dict, keys, values, count, shapes, [&](HashKey key, size_t i) { dict_insert(body, key, values[i]); });
}

BuiltCollection try_make_set(const Value* items, size_t count, const StructShapeSource* shapes) {
    Value set = new_set();
    auto& body = *set.body_as<SetBody>();
    return build(set, items, nullptr, count, shapes, [&](HashKey key, size_t) { (void)set_insert(body, key); });
}

Value make_dict_value(const Value* keys, const Value* values, size_t count) {
    return or_nil(try_make_dict(keys, values, count), "make_dict");
}

Value make_set_value(const Value* items, size_t count) { return or_nil(try_make_set(items, count), "make_set"); }

Value make_dict(std::initializer_list<std::pair<Value, Value>> entries, const StructShapeSource* shapes) {
    std::vector<Value> keys, values;
    for (const auto& [key, value] : entries) {
        keys.push_back(key);
        values.push_back(value);
    }
    return or_fatal(try_make_dict(keys.data(), values.data(), keys.size(), shapes), "make_dict");
}

Value make_set(std::initializer_list<Value> items, const StructShapeSource* shapes) {
    return or_fatal(try_make_set(items.begin(), items.size(), shapes), "make_set");
}

}  // namespace vorlax::host
