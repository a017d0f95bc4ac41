// The per-thread memo cache behind the exports memo_lookup and memo_store: a table from a pair of
// 64-bit key words to a signed 64-bit result, for code that the VM compiles at run time.
//
// Layout. Two parts, so that growing touches as few fresh pages as it can (a first write to a
// page is what a young process pays most for) and nothing is copied but the index:
//
//   entries  the pairs, in the order they were stored: 32 bytes each (the pair, its value and its
//            hash), in chunks that never move. Chunk k holds 16 << k entries, so entry number n
//            is in chunk k = floor(log2(n / 16 + 1)); 29 chunks hold the 2^32 entries that 32-bit
//            entry numbers can name. A chunk is allocated when the one before it is full.
//   index    `capacity` slots (a power of two, at least one group of 16), in groups of 16: a
//            group is 16 control bytes and then the 32-bit entry numbers of its 16 slots, 80
//            bytes, so a probe that matches finds the entry number beside the control bytes it
//            has just read. Doubling the index frees the old one before the new one is allocated
//            and rebuilds it from the entries' stored hashes, so the allocator can hand back the
//            same memory.
//
//   control 0xFF         the slot is empty (EMPTY, as in the index table: runtime/hash/control_byte.h)
//   control 0x00-0x7F   the slot is full; the byte is the low 7 bits of the pair's hash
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
// 7/8 of the slots are used; a new pair that finds no room left doubles the index.
//
// Lifecycle per thread: not created -> live (first call: hash key drawn, exit action registered)
// -> destroyed (the exit action freed the storage); a call in the last state is fatal.
#include <emmintrin.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "runtime/hash/control_byte.h"
#include "runtime/hash/hash_key_source.h"
#include "runtime/hash/siphash.h"
#include "runtime/support/fatal.h"
#include "runtime/support/thread_state.h"
#include "vorlax/plugin.h"

namespace vorlax {

namespace {

constexpr uint64_t GROUP_SIZE = 16;
constexpr uint64_t FIRST_CAPACITY = GROUP_SIZE;
constexpr uint8_t EMPTY = control_byte::EMPTY;
// Entries in the first chunk; each chunk after it holds twice as many as the one before.
constexpr uint64_t FIRST_CHUNK_ENTRIES = 16;
constexpr int CHUNK_COUNT = 29;
// Entry numbers are 32 bits wide.
constexpr uint64_t MOST_ENTRIES = uint64_t{1} << 32;

struct Entry {
    uint64_t key1;
    uint64_t key2;
    int64_t value;
    uint64_t hash;  // SipHash-1-3 of (key1, key2) under the table's key
};
static_assert(sizeof(Entry) == 32);  // two entries to a cache line

enum CacheState : uint8_t { NOT_CREATED = 0, LIVE, DESTROYED };  // ThreadState::memo_state

// One group of the index: the control bytes of 16 slots, then their entry numbers.
struct alignas(16) IndexGroup {
    uint8_t control[GROUP_SIZE];
    uint32_t numbers[GROUP_SIZE];
};
static_assert(sizeof(IndexGroup) == 80);

}  // namespace

// The thread's table (ThreadState::memo), allocated on its first memo call.
struct MemoTable {
    IndexGroup* groups = nullptr;  // group_mask + 1 groups; null until the first store
    uint64_t group_mask = 0;       // number of groups - 1
    uint64_t count = 0;            // entries, and full slots
    uint64_t growth_left = 0;      // new pairs that fit before the index must double
    uint64_t entry_room = 0;       // entries the allocated chunks hold
    HashKeys keys{};               // drawn when the table is created, kept for its life
    Entry* chunks[CHUNK_COUNT] = {};
};

namespace {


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

// Entry number `number`: chunk k starts at number 16 * (2^k - 1).
inline Entry& entry_at(const MemoTable& cache, uint64_t number) {
    uint64_t biased = number + FIRST_CHUNK_ENTRIES;
    int chunk = 63 - __builtin_clzll(biased) - std::countr_zero(FIRST_CHUNK_ENTRIES);
    return cache.chunks[chunk][biased - (FIRST_CHUNK_ENTRIES << chunk)];
}

// A slot of the index: its group and its place in the group.
struct Slot {
    IndexGroup* group;
    int place;
    void fill(uint8_t tag, uint64_t number) const {
        group->control[place] = tag;
        group->numbers[place] = static_cast<uint32_t>(number);
    }
};

// The first empty slot on the probe sequence of `hash` (the index has at least one).
Slot find_empty_slot(const MemoTable& cache, uint64_t hash) {
    uint64_t at = (hash >> 7) & cache.group_mask;
    for (uint64_t step = 1;; ++step) {
        IndexGroup* group = cache.groups + at;
        uint32_t empty = Group(group->control).empty_slots();
        if (empty != 0) return {group, __builtin_ctz(empty)};
        at = (at + step) & cache.group_mask;
    }
}

// Doubles the index (or makes the first one) and enters every entry in it again. The old index
// goes first: everything it held is in the entries.
void grow_index(MemoTable& cache) {
    uint64_t old_groups = cache.groups == nullptr ? 0 : cache.group_mask + 1;
    uint64_t groups = old_groups == 0 ? FIRST_CAPACITY / GROUP_SIZE : old_groups * 2;
    if (groups > (uint64_t{1} << 52)) fatal("memo cache cannot grow beyond %llu slots", (unsigned long long)(old_groups * GROUP_SIZE));
    std::free(cache.groups);
    cache.groups = nullptr;
    size_t bytes = groups * sizeof(IndexGroup);
    auto* index = static_cast<IndexGroup*>(std::aligned_alloc(64, (bytes + 63) & ~size_t{63}));
    if (index == nullptr) fatal("out of memory growing the memo cache to %llu slots", (unsigned long long)(groups * GROUP_SIZE));
    for (uint64_t at = 0; at < groups; ++at) std::memset(index[at].control, EMPTY, GROUP_SIZE);
    cache.groups = index;
    cache.group_mask = groups - 1;
    for (uint64_t number = 0; number < cache.count; ++number) {
        uint64_t hash = entry_at(cache, number).hash;
        find_empty_slot(cache, hash).fill(tag_of(hash), number);
    }
    uint64_t capacity = groups * GROUP_SIZE;
    cache.growth_left = capacity - capacity / 8 - cache.count;
}

// Makes room for one more entry: allocates the next chunk.
void grow_entries(MemoTable& cache) {
    if (cache.count >= MOST_ENTRIES) fatal("memo cache cannot grow beyond %llu entries", (unsigned long long)MOST_ENTRIES);
    int chunk = std::countr_zero(cache.entry_room / FIRST_CHUNK_ENTRIES + 1);  // room is 16 * (2^k - 1)
    uint64_t entries = FIRST_CHUNK_ENTRIES << chunk;
    auto* storage = static_cast<Entry*>(std::malloc(entries * sizeof(Entry)));
    if (storage == nullptr) fatal("out of memory growing the memo cache to %llu entries", (unsigned long long)(cache.entry_room + entries));
    cache.chunks[chunk] = storage;
    cache.entry_room += entries;
}

int64_t find(const MemoTable& cache, uint64_t key1, uint64_t key2) {
    uint64_t hash = siphash13_pair(cache.keys.k0, cache.keys.k1, key1, key2);
    uint8_t tag = tag_of(hash);
    uint64_t at = (hash >> 7) & cache.group_mask;
    for (uint64_t step = 1;; ++step) {
        const IndexGroup& group = cache.groups[at];
        Group bytes(group.control);
        for (uint32_t match = bytes.matching(tag); match != 0; match &= match - 1) {
            const Entry& entry = entry_at(cache, group.numbers[__builtin_ctz(match)]);
            if (entry.key1 == key1 && entry.key2 == key2) return entry.value;
        }
        if (bytes.empty_slots() != 0) return -1;
        at = (at + step) & cache.group_mask;
    }
}

void insert(MemoTable& cache, uint64_t key1, uint64_t key2, int64_t value) {
    uint64_t hash = siphash13_pair(cache.keys.k0, cache.keys.k1, key1, key2);
    uint8_t tag = tag_of(hash);
    Slot slot{};
    if (cache.groups != nullptr) {
        uint64_t at = (hash >> 7) & cache.group_mask;
        for (uint64_t step = 1;; ++step) {
            IndexGroup& group = cache.groups[at];
            Group bytes(group.control);
            for (uint32_t match = bytes.matching(tag); match != 0; match &= match - 1) {
                Entry& entry = entry_at(cache, group.numbers[__builtin_ctz(match)]);
                if (entry.key1 == key1 && entry.key2 == key2) {
                    entry.value = value;  // the pair is known: only its value changes
                    return;
                }
            }
            if (uint32_t empty = bytes.empty_slots()) {  // the pair is not in the table
                slot = {&group, __builtin_ctz(empty)};
                break;
            }
            at = (at + step) & cache.group_mask;
        }
    }
    if (cache.count == cache.entry_room) grow_entries(cache);
    entry_at(cache, cache.count) = {key1, key2, value, hash};
    if (cache.growth_left == 0) {
        grow_index(cache);  // enters the entries stored so far
        slot = find_empty_slot(cache, hash);
    }
    slot.fill(tag, cache.count);
    ++cache.count;
    --cache.growth_left;
}

// Frees the calling thread's table when the thread ends; later calls on the thread are fatal.
void destroy_table(void* argument) {
    ThreadState& state = *static_cast<ThreadState*>(argument);
    MemoTable* table = state.memo;
    std::free(table->groups);
    for (Entry* chunk : table->chunks) std::free(chunk);
    std::free(table);
    state.memo = nullptr;
    state.memo_state = DESTROYED;
}

// The slow path of both exports: creates the thread's table, or stops a use after its exit action.
[[gnu::noinline, gnu::cold]] MemoTable& create_table(ThreadState& state) {
    if (state.memo_state == DESTROYED)
        fatal("memo cache used on a thread after the thread's exit actions destroyed it");
    auto* table = static_cast<MemoTable*>(std::malloc(sizeof(MemoTable)));
    if (table == nullptr) fatal("out of memory creating the memo cache");
    new (table) MemoTable{};
    at_thread_exit(destroy_table, &state);
    table->keys = next_hash_keys();
    state.memo = table;
    state.memo_state = LIVE;
    return *table;
}

// The calling thread's table, made on its first call.
inline MemoTable& this_thread_table() {
    ThreadState& state = thread_state();
    if (MemoTable* table = state.memo) [[likely]] return *table;
    return create_table(state);
}

}  // namespace

int64_t memo_lookup(uint64_t key1, uint64_t key2) noexcept {
    MemoTable& cache = this_thread_table();
    if (cache.count == 0) return -1;  // nothing stored yet: no hashing, no storage
    return find(cache, key1, key2);
}

void memo_store(uint64_t key1, uint64_t key2, int64_t value) noexcept {
    MemoTable& cache = this_thread_table();
    insert(cache, key1, key2, value);
}

}  // namespace vorlax
