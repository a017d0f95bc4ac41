// Reading lists: the items under a reader mark, and the release of a dead list's contents.
#pragma once

#include <vector>

#include "runtime/value/heap.h"

namespace vorlax {

// A new array of the list's items in index order, each with one new reference of its own that the
// caller gives back. Holds a reader mark while it reads (a list being modified is a fatal error).
std::vector<Value> list_items(ListBody& list);

// Releases the contents of a list whose strong count has reached zero: the length becomes 0, the
// former items are released in index order, then the storage is freed.
void release_list_contents(ListBody& list) noexcept;

}  // namespace vorlax
