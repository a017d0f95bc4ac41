// The per-thread memo cache behind the exports memo_lookup and memo_store: a table from a pair of
// 64-bit key words to a signed 64-bit result, for code that the VM compiles at run time.
//
// Layout. `capacity` slots (a power of two, at least one group of 16) in one allocation: first a
// control byte per slot, then a 32-byte entry per slot, at the same index. An entry keeps its
// pair's hash beside the pair, so doubling the table moves entries without hashing them again.
//
//   control 0xFF         the slot is empty (EMPTY, as in the index table: runtime/hash/control_byte.h)
//   control 0x00-0x7F    the slot is full; the byte is the low 7 bits of the pair's hash
//
// Nothing is ever removed, so no slot is ever DELETED (0x80): a byte with its top bit set is EMPTY,
// and one SSE2 movemask of a group gives its empty slots.
//
// The hash h of a pair is SipHash-1-3 of key1 || key2 under the table's own key. (h >> 7) picks
// the first group of 16 slots; groups are visited in triangular steps (g, g+1, g+3, g+6, ...),
// which reaches every group of a power-of-two table. One SSE2 compare finds the slots of a group
// whose control byte matches, so entries are read only for likely hits. Nothing is ever removed,
// so a probe stops at the first group with an empty slot, and that group's first empty slot is
// where a new pair goes: a store probes once, whether it replaces a value or adds a pair. At most
// 7/8 of the slots are used; a new pair that finds no room left doubles the table.
//
// Lifecycle per thread: not created -> live (first call: hash key drawn, exit action registered)
// -> destroyed (the exit action freed the storage); a call in the last state is fatal.
#include <emmintrin.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "runtime/hash/control_byte.h"
#include "runtime/hash/hash_key_source.h"
#include "runtime/hash/siphash.h"
#include "runtime/support/fatal.h"
#include "vorlax/plugin.h"

namespace vorlax {

namespace {

constexpr uint64_t GROUP_SIZE = 16;
constexpr uint64_t FIRST_CAPACITY = GROUP_SIZE;
constexpr uint8_t EMPTY = control_byte::EMPTY;

struct Entry {
    uint64_t key1;
    uint64_t key2;
    int64_t value;
    uint64_t hash;  // SipHash-1-3 of (key1, key2) under the table's key
};
static_assert(sizeof(Entry) == 32);  // two entries to a cache line

enum class CacheState : uint8_t { NotCreated, Live, Destroyed };

struct MemoCache {
    uint8_t* control = nullptr;  // capacity control bytes, then the entries; null until the first store
    Entry* entries = nullptr;
    uint64_t group_mask = 0;     // number of groups - 1
    uint64_t count = 0;          // full slots
    uint64_t growth_left = 0;    // new pairs that fit before the table must double
    HashKeys keys{};             // drawn when the table is created, kept for its life
    CacheState state = CacheState::NotCreated;
};

// Constant-initialised and trivially destructible: reading it needs no initialisation check.
thread_local MemoCache t_cache;

// The 16 control bytes of one group, as SSE2 bit masks (bit i stands for slot i of the group).
class Group {
public:
    explicit Group(const uint8_t* control)
        : m_bytes(_mm_load_si128(reinterpret_cast<const __m128i*>(control))) {}
    uint32_t matching(uint8_t tag) const {
        return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(m_bytes, _mm_set1_epi8(static_cast<char>(tag)))));
    }
    // The slots whose byte has its top bit set: the EMPTY ones, as this table has no DELETED byte.
    uint32_t empty_slots() const { return static_cast<uint32_t>(_mm_movemask_epi8(m_bytes)); }

private:
    __m128i m_bytes;
};

uint8_t tag_of(uint64_t hash) { return static_cast<uint8_t>(hash & 0x7F); }

// The first empty slot on the probe sequence of `hash` (the table has at least one).
uint64_t find_empty_slot(const MemoCache& cache, uint64_t hash) {
    uint64_t group = (hash >> 7) & cache.group_mask;
    for (uint64_t step = 1;; ++step) {
        uint32_t empty = Group(cache.control + group * GROUP_SIZE).empty_slots();
        if (empty != 0) return group * GROUP_SIZE + static_cast<uint64_t>(__builtin_ctz(empty));
        group = (group + step) & cache.group_mask;
    }
}

// Doubles the table (or makes its first storage) and moves every entry over.
void grow(MemoCache& cache) {
    uint64_t old_capacity = cache.control == nullptr ? 0 : (cache.group_mask + 1) * GROUP_SIZE;
    uint64_t capacity = old_capacity == 0 ? FIRST_CAPACITY : old_capacity * 2;
    if (capacity > (uint64_t{1} << 56)) fatal("memo cache cannot grow beyond %llu slots", (unsigned long long)old_capacity);
    size_t bytes = capacity * (1 + sizeof(Entry));
    bytes = (bytes + 63) & ~size_t{63};
    auto* control = static_cast<uint8_t*>(std::aligned_alloc(64, bytes));
    if (control == nullptr) fatal("out of memory growing the memo cache to %llu slots", (unsigned long long)capacity);
    std::memset(control, EMPTY, capacity);

    MemoCache grown = cache;
    grown.control = control;
    grown.entries = reinterpret_cast<Entry*>(control + capacity);
    grown.group_mask = capacity / GROUP_SIZE - 1;
    for (uint64_t slot = 0; slot < old_capacity; ++slot) {
        if (!control_byte::is_full(cache.control[slot])) continue;
        const Entry& entry = cache.entries[slot];
        uint64_t target = find_empty_slot(grown, entry.hash);
        grown.control[target] = tag_of(entry.hash);
        grown.entries[target] = entry;
    }
    grown.growth_left = capacity - capacity / 8 - cache.count;
    std::free(cache.control);
    cache = grown;
}

int64_t find(const MemoCache& cache, uint64_t key1, uint64_t key2) {
    uint64_t hash = siphash13_pair(cache.keys.k0, cache.keys.k1, key1, key2);
    uint8_t tag = tag_of(hash);
    uint64_t group = (hash >> 7) & cache.group_mask;
    for (uint64_t step = 1;; ++step) {
        Group bytes(cache.control + group * GROUP_SIZE);
        for (uint32_t match = bytes.matching(tag); match != 0; match &= match - 1) {
            const Entry& entry = cache.entries[group * GROUP_SIZE + static_cast<uint64_t>(__builtin_ctz(match))];
            if (entry.key1 == key1 && entry.key2 == key2) return entry.value;
        }
        if (bytes.empty_slots() != 0) return -1;
        group = (group + step) & cache.group_mask;
    }
}

void insert(MemoCache& cache, uint64_t key1, uint64_t key2, int64_t value) {
    uint64_t hash = siphash13_pair(cache.keys.k0, cache.keys.k1, key1, key2);
    uint8_t tag = tag_of(hash);
    uint64_t slot = 0;
    if (cache.control != nullptr) {
        uint64_t group = (hash >> 7) & cache.group_mask;
        for (uint64_t step = 1;; ++step) {
            Group bytes(cache.control + group * GROUP_SIZE);
            for (uint32_t match = bytes.matching(tag); match != 0; match &= match - 1) {
                Entry& entry = cache.entries[group * GROUP_SIZE + static_cast<uint64_t>(__builtin_ctz(match))];
                if (entry.key1 == key1 && entry.key2 == key2) {
                    entry.value = value;  // the pair is known: only its value changes
                    return;
                }
            }
            if (uint32_t empty = bytes.empty_slots()) {  // the pair is not in the table
                slot = group * GROUP_SIZE + static_cast<uint64_t>(__builtin_ctz(empty));
                break;
            }
            group = (group + step) & cache.group_mask;
        }
    }
    if (cache.growth_left == 0) {
        grow(cache);
        slot = find_empty_slot(cache, hash);
    }
    cache.control[slot] = tag;
    cache.entries[slot] = {key1, key2, value, hash};
    ++cache.count;
    --cache.growth_left;
}

// Frees the calling thread's table when the thread ends; later calls on the thread are fatal.
struct MemoCacheExitAction {
    ~MemoCacheExitAction() {
        std::free(t_cache.control);
        t_cache = MemoCache{};
        t_cache.state = CacheState::Destroyed;
    }
};

// The slow path of both exports: creates the thread's table, or stops a use after its exit action.
[[gnu::noinline, gnu::cold]] void create_cache(MemoCache& cache) {
    if (cache.state == CacheState::Destroyed)
        fatal("memo cache used on a thread after the thread's exit actions destroyed it");
    static thread_local MemoCacheExitAction exit_action;  // registers the exit action on this thread
    (void)exit_action;
    cache.keys = next_hash_keys();
    cache.state = CacheState::Live;
}

// The calling thread's table. Its address is computed once per call: the empty asm hides where it
// came from, so the compiler keeps it instead of asking the TLS resolver again for every use.
inline MemoCache& this_thread_cache() {
    MemoCache* cache = &t_cache;
    asm("" : "+r"(cache));
    return *cache;
}

}  // namespace

int64_t memo_lookup(uint64_t key1, uint64_t key2) noexcept {
    MemoCache& cache = this_thread_cache();
    if (cache.state != CacheState::Live) [[unlikely]] create_cache(cache);
    if (cache.count == 0) return -1;  // nothing stored yet: no hashing, no storage
    return find(cache, key1, key2);
}

void memo_store(uint64_t key1, uint64_t key2, int64_t value) noexcept {
    MemoCache& cache = this_thread_cache();
    if (cache.state != CacheState::Live) [[unlikely]] create_cache(cache);
    insert(cache, key1, key2, value);
}

}  // namespace vorlax
