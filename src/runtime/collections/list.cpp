// Lists: items under a reader mark.
#include "runtime/collections/list.h"

#include "runtime/object/borrow.h"

namespace vorlax {

std::vector<OwnedValue> list_items(ListBody& list) {
    ReaderMark mark(list.borrow);
    std::vector<OwnedValue> items;
    items.reserve(list.length);
    for (uint64_t i = 0; i < list.length; ++i) items.push_back(OwnedValue::share(list.items[i]));
    return items;
}

}  // namespace vorlax
