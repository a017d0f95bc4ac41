// Building list values in the shared layout.
#include <cstdlib>
#include <cstring>

#include "host/lib/values.h"
#include "runtime/support/fatal.h"
#include "runtime/value/heap.h"

namespace vorlax::host {

// Copies the words bit for bit into a new array without add_ref, so the list takes over the
// references the items carry.
Value make_list_value(const Value* items, size_t count) {
    auto* body = static_cast<ListBody*>(alloc_object(sizeof(ListBody)));
    // malloc(0) may return null, which the check below would report as out of memory.
    if (count != 0) {
        body->items = static_cast<Value*>(std::malloc(count * sizeof(Value)));
        if (body->items == nullptr) fatal("out of memory building a list of %zu items", count);
        std::memcpy(body->items, items, count * sizeof(Value));
        body->capacity = count;
        body->length = count;
    }
    return Value::heap(ValueKind::List, body);
}

}  // namespace vorlax::host
