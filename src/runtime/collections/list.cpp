// Lists: items under a reader mark.
#include "runtime/collections/list.h"

#include "runtime/collections/borrow.h"

namespace vorlax {

std::vector<Value> list_items(ListBody& list) {
    ReaderMark mark(list.borrow);
    for (uint64_t i = 0; i < list.length; ++i) add_ref(list.items[i]);
    return std::vector<Value>(list.items, list.items + list.length);
}

}  // namespace vorlax
