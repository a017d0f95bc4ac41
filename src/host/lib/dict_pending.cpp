// Dict values cannot be built by this host yet: their layout is not in this build.
#include "host/lib/values.h"
#include "runtime/support/fatal.h"

namespace vorlax::host {

Value make_dict_value(const Value*, const Value*, size_t) { fatal("building dicts is not available in this build"); }

}  // namespace vorlax::host
