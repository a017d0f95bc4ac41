// Display texts of dicts and sets: "{key: value, ...}", "{a, b}" and "set()".
//
// The contents are copied out under a reader mark (keys, or elements as values) and rendered from
// the copies after the mark is gone, so a display nested inside an element may read the same
// object again. Depth is counted by the enclosing to_str, which called in here.
#include "runtime/collections/dict.h"
#include "runtime/collections/dict_set_hooks.h"
#include "runtime/value/display.h"

namespace vorlax {

// Each entry is fetched again through dict_get with a copy of its key: a key that cannot find
// itself (a float NaN equals nothing) shows None for its value.
void append_dict_text(std::string& out, void* body) {
    auto& dict = *static_cast<DictBody*>(body);
    std::vector<HashKey> keys = dict_keys(dict);
    out += '{';
    for (size_t i = 0; i < keys.size(); ++i) {
        if (i != 0) out += ", ";
        Value key = key_to_value(keys[i]);
        DictLookup lookup = dict_get(dict, keys[i]);
        Value value = lookup.found() ? lookup.value() : Value::nil();  // the failure is dropped
        append_repr(out, key);
        out += ": ";
        append_repr(out, value);
        drop_ref(key);
        drop_ref(value);
        key_release(keys[i]);
    }
    out += '}';
}

void append_set_text(std::string& out, void* body) {
    std::vector<Value> values = set_values(*static_cast<SetBody*>(body));
    if (values.empty()) {
        out += "set()";
        return;
    }
    out += '{';
    for (size_t i = 0; i < values.size(); ++i) {
        if (i != 0) out += ", ";
        append_repr(out, values[i]);
        drop_ref(values[i]);
    }
    out += '}';
}

}  // namespace vorlax
