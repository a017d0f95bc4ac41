// Reference counting of value words.
#include "runtime/object/value.h"

#include <atomic>
#include <cstdlib>

#include "runtime/support/fatal.h"
#include "runtime/object/block.h"
#include "runtime/object/heap.h"

namespace vorlax {

void wrong_kind_read(const char* accessor, uint64_t bits) noexcept {
    fatal("%s read the value word 0x%016llx, which is of another kind", accessor, static_cast<unsigned long long>(bits));
}

void retain_word(ValueWord word) noexcept {
    const Value v = Value::from_bits(word);
    if (!v.is_heap()) return;
    std::atomic_ref<int64_t> strong(header_of(v.body())->strong);
    int64_t before = strong.fetch_add(1, std::memory_order_relaxed);
    if (before < 0 || before == INT64_MAX)  // the count after the increment is not positive
        fatal("strong reference count overflow on object at %p", v.body());
}

void release_word(ValueWord word) noexcept {
    const Value v = Value::from_bits(word);
    if (!v.is_heap()) return;
    std::atomic_ref<int64_t> strong(header_of(v.body())->strong);
    // A count of 1 is the caller's own reference, and no one else can add one: a reference is only
    // ever added by someone who owns or borrows one, and the caller's is the last. The count then
    // goes to zero without the locked decrement (the acquire load pairs with the releases of the
    // references dropped before). Most objects die with one owner: a string read and dropped.
    if (strong.load(std::memory_order_acquire) == 1) {
        strong.store(0, std::memory_order_relaxed);
        destroy_object(v);
    } else if (strong.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        destroy_object(v);
    }
}

void release_weak(HeapHeader* header) noexcept {
    std::atomic_ref<int64_t> weak(header->weak);
    // A count of 1 is the caller's own unit, and no one else can add one: a new weak reference is
    // made from a strong one or another weak one, and the caller holds the only reference left.
    // The object is then freed without the locked decrement (the acquire load pairs with the
    // releases of the references dropped before); most objects never have a weak reference.
    if (weak.load(std::memory_order_acquire) == 1 || weak.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        free_block(header);
    }
}

}  // namespace vorlax
