// Building dicts and sets for the host: the runtime's building (runtime/operations/build_collections.h)
// with the host's way of telling a failure.
#include <span>
#include <vector>

#include "host/lib/plugin_host.h"
#include "host/lib/values.h"
#include "runtime/support/fatal.h"

namespace vorlax::host {

namespace {

// On success the caller gets the word along with its one reference and must drop it. On failure
// the reason goes to the notice handler, if one is set, and the caller sees only nil; a plug-in
// calling make_dict through HostApi gets that same nil.
Value or_nil(Result<OwnedValue> built, const char* what) {
    if (built) return built->release();
    notice(std::string(what) + ": " + failure_text(built.error()));
    return Value::nil();
}

// For builders whose return type has no room for a failure: the process stops with the reason, so
// the release below runs only on a built value.
Value or_fatal(Result<OwnedValue> built, const char* what) {
    if (!built) fatal("%s: %s", what, failure_text(built.error()).c_str());
    return built->release();
}

}  // namespace

Value make_dict_value(const Value* keys, const Value* values, size_t count) {
    return or_nil(try_make_dict(keys, values, count), "make_dict");
}

Value make_set_value(const Value* items, size_t count) { return or_nil(try_make_set(items, count), "make_set"); }

OwnedValue make_dict(std::initializer_list<std::pair<Part, Part>> entries, const StructShapeSource* shapes) {
    std::vector<OwnedValue> keys, values;
    // One pass fills both vectors, so keys[i] and values[i] stay partners.
    for (const auto& [key, value] : entries) {
        keys.push_back(key.take());
        values.push_back(value.take());
    }
    // or_fatal has already let go of the reference, so adopt takes it over; share would add a
    // second one that nobody drops.
    return OwnedValue::adopt(or_fatal(try_make_dict(std::move(keys), std::move(values), shapes), "make_dict"));
}

OwnedValue make_set(std::initializer_list<Part> items, const StructShapeSource* shapes) {
    std::vector<OwnedValue> owned;
    for (const Part& item : items) owned.push_back(item.take());
    return OwnedValue::adopt(or_fatal(try_make_set(std::move(owned), shapes), "make_set"));
}

}  // namespace vorlax::host
