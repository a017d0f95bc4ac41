// Lists: items under a reader mark, release of contents.
#include "runtime/collections/list.h"

#include <cstdlib>

#include "runtime/collections/borrow.h"

namespace vorlax {

std::vector<Value> list_items(ListBody& list) {
    ReaderMark mark(list.borrow);
    for (uint64_t i = 0; i < list.length; ++i) add_ref(list.items[i]);
    return std::vector<Value>(list.items, list.items + list.length);
}

void release_list_contents(ListBody& list) noexcept {
    uint64_t length = list.length;
    list.length = 0;
    for (uint64_t i = 0; i < length; ++i) drop_ref(list.items[i]);
    if (list.capacity != 0) std::free(list.items);
    list.capacity = 0;
    list.items = nullptr;
}

}  // namespace vorlax
