// Building dicts and sets as the VM does: values become keys, then are inserted in order.
#include <span>
#include <vector>

#include "host/lib/plugin_host.h"
#include "host/lib/values.h"
#include "runtime/collections/dict.h"
#include "runtime/support/fatal.h"

namespace vorlax::host {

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

Value or_nil(Result<OwnedValue> built, const char* what) {
    if (built) return built->release();
    notice(std::string(what) + ": " + failure_text(built.error()));
    return Value::nil();
}

Value or_fatal(Result<OwnedValue> built, const char* what) {
    if (!built) fatal("%s: %s", what, failure_text(built.error()).c_str());
    return built->release();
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

Value make_dict_value(const Value* keys, const Value* values, size_t count) {
    return or_nil(try_make_dict(keys, values, count), "make_dict");
}

Value make_set_value(const Value* items, size_t count) { return or_nil(try_make_set(items, count), "make_set"); }

OwnedValue make_dict(std::initializer_list<std::pair<Part, Part>> entries, const StructShapeSource* shapes) {
    std::vector<OwnedValue> keys, values;
    for (const auto& [key, value] : entries) {
        keys.push_back(key.take());
        values.push_back(value.take());
    }
    return OwnedValue::adopt(or_fatal(try_make_dict(std::move(keys), std::move(values), shapes), "make_dict"));
}

OwnedValue make_set(std::initializer_list<Part> items, const StructShapeSource* shapes) {
    std::vector<OwnedValue> owned;
    for (const Part& item : items) owned.push_back(item.take());
    return OwnedValue::adopt(or_fatal(try_make_set(std::move(owned), shapes), "make_set"));
}

}  // namespace vorlax::host
