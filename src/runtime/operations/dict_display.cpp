// Display texts of dicts and sets: "{key: value, ...}", "{a, b}" and "set()".
//
// The contents are copied out under a reader mark (keys, or elements as values) and rendered from
// the copies after the mark is gone, so a display nested inside an element may read the same
// object again. Depth is counted by the enclosing to_str, which called in here.
#include "runtime/collections/dict.h"
#include "runtime/collections/dict_set_hooks.h"
#include "runtime/operations/display.h"

namespace vorlax {

// Each entry is fetched again through dict_get with a copy of its key: a key that cannot find
// itself (a float NaN equals nothing) shows None for its value.
void append_dict_text(std::string& out, void* body) {
    auto& dict = *static_cast<DictBody*>(body);
    std::vector<OwnedKey> keys = dict_keys(dict);
    out += '{';
    for (size_t i = 0; i < keys.size(); ++i) {
        if (i != 0) out += ", ";
        OwnedKey entry_key = std::move(keys[i]);  // its references go after this entry's text
        OwnedValue key = key_to_value(entry_key.get());
        DictLookup lookup = dict_get(dict, entry_key.get());  // a failure is dropped: its value is None
        append_repr(out, key.get());
        out += ": ";
        append_repr(out, lookup.value().get());
    }
    out += '}';
}

void append_set_text(std::string& out, void* body) {
    std::vector<OwnedValue> values = set_values(*static_cast<SetBody*>(body));
    if (values.empty()) {
        out += "set()";
        return;
    }
    out += '{';
    for (size_t i = 0; i < values.size(); ++i) {
        if (i != 0) out += ", ";
        OwnedValue value = std::move(values[i]);  // released after its text
        append_repr(out, value.get());
    }
    out += '}';
}

}  // namespace vorlax
