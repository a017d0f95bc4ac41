// The index table's storage and insertion: the steps of vorlax/keys.h (section 6), out of line.
#include "runtime/object/index_table.h"

namespace vorlax::index_table {

uint64_t buckets_for(uint64_t capacity) noexcept { return vorlax_index_buckets_for(capacity); }

void allocate(IndexTable& table, uint64_t buckets) noexcept { vorlax_index_allocate(&table, buckets); }

void free_storage(IndexTable& table) noexcept { vorlax_index_free(&table); }

void insert_unchecked(IndexTable& table, uint64_t hash, uint64_t position) noexcept {
    vorlax_index_insert(&table, hash, position);
}

}  // namespace vorlax::index_table
