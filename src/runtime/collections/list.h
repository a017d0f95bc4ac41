// Reading lists: the items under a reader mark. (A dead list's contents are released with every
// other kind's, in destroy.cpp.)
#pragma once

#include <vector>

#include "runtime/object/heap.h"
#include "runtime/object/owned.h"

namespace vorlax {

// A new array of the list's items in index order, each with one new reference of its own. Holds a
// reader mark while it reads (a list being modified is a fatal error).
std::vector<OwnedValue> list_items(ListBody& list);

}  // namespace vorlax
