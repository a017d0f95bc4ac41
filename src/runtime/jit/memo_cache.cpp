// The per-thread memo cache behind the exports memo_lookup and memo_store: a table from a pair of
// 64-bit key words to a signed 64-bit result, for code that the VM compiles at run time.
//
// Layout. Two parts, so that growing touches as few fresh pages as it can (a first write to a
// page is what a young process pays most for) and nothing is copied but the index:
//
//   entries  the pairs, in the order they were stored: 32 bytes each (the pair, its value and its
//            hash), in chunks that never move. Chunk k holds 16 << k entries, the numbers from
//            16 * (2^k - 1) on, so entry number n is in chunk floor(log2(n + 16)) - 4; 29 chunks
//            hold the 2^32 entries that 32-bit entry numbers can name. A chunk is allocated when
//            the one before it is full. The table keeps, by floor(log2(n + 16)), the address its
//            chunk would have if it began at entry 0, so entry n is a bit scan, a load and an add
//            away from its number.
//   index    groups of 12 slots, each one cache line: 16 control bytes (the last 4 of them always
//            EMPTY) and the 32-bit entry numbers of the 12 slots, so a probe finds the entry
//            number of a matching slot in the line it has just read. A power of two of groups, at
//            least two. Doubling the index frees the old one before the new one is allocated and
//            rebuilds it from the entries' stored hashes, so the allocator can hand back the same
//            memory; when the index is larger than the caches, the rebuild asks for the groups of
//            the entries a few places ahead, so that it waits for many at once rather than for one
//            after the other.
//
//   control 0xFF         the slot is empty (EMPTY, as in the index table: runtime/hash/control_byte.h)
//   control 0x00-0x7F   the slot is full; the byte is the low 7 bits of the pair's hash
//
// Nothing is ever removed, so no slot is ever DELETED (0x80): a byte with its top bit set is EMPTY,
// and one SSE2 movemask of a group (less its four unused bytes) gives its empty slots.
//
// The hash h of a pair is SipHash-1-3 of key1 || key2 under the table's own key (SipPairHasher,
// which did the key's part of the work when the table was made). (h >> 7) picks the first group;
// groups are visited in triangular steps (g, g+1, g+3, g+6, ...), which reaches every group of a
// power-of-two table. One SSE2 compare finds the slots of a group whose control byte matches, so
// entries are read only for likely hits. Nothing is ever removed, so a probe stops at the first
// group with an empty slot, and that group's first empty slot is where a new pair goes: a store
// probes once, whether it replaces a value or adds a pair. At most 7/8 of the slots are used; a
// new pair that finds no room left doubles the index.
//
// Lifecycle per thread: not created -> live (first call: the table allocated with an empty index of
// two groups, its hash key drawn, its exit action registered) -> destroyed (the exit action freed
// it); a call in the last state is fatal. The thread's record (runtime/support/thread_state.h)
// holds the pointer and the state.
#include <emmintrin.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

#include "runtime/hash/control_byte.h"
#include "runtime/hash/hash_key_source.h"
#include "runtime/hash/siphash.h"
#include "runtime/support/fatal.h"
#include "runtime/support/thread_state.h"
#include "vorlax/plugin.h"

namespace vorlax {

namespace {

constexpr uint64_t GROUP_SLOTS = 12;
constexpr uint32_t GROUP_SLOT_BITS = (1u << GROUP_SLOTS) - 1;  // the slots' bits of a group's masks
constexpr uint64_t FIRST_GROUPS = 2;
constexpr uint8_t EMPTY = control_byte::EMPTY;
// Entries in the first chunk; each chunk after it holds twice as many as the one before.
constexpr uint64_t FIRST_CHUNK_ENTRIES = 16;
constexpr int FIRST_CHUNK_BITS = std::countr_zero(FIRST_CHUNK_ENTRIES);
constexpr int CHUNK_COUNT = 29;
// Entry numbers are 32 bits wide.
constexpr uint64_t MOST_ENTRIES = uint64_t{1} << 32;
// An index of this many bytes or more is rebuilt with its groups asked for ahead of use.
constexpr uint64_t PREFETCHED_INDEX_BYTES = 512 * 1024;
// How many entries ahead the rebuild asks for a group.
constexpr uint64_t PREFETCH_DISTANCE = 16;

struct Entry {
    uint64_t key1;
    uint64_t key2;
    int64_t value;
    uint64_t hash;  // SipHash-1-3 of (key1, key2) under the table's key
};
static_assert(sizeof(Entry) == 32);  // two entries to a cache line

enum TableState : uint8_t { NOT_CREATED = 0, LIVE, DESTROYED };  // ThreadState::memo_state

// One group of the index: the control bytes of 12 slots (and 4 unused, EMPTY), then their entry
// numbers.
struct alignas(64) IndexGroup {
    uint8_t control[16];
    uint32_t numbers[GROUP_SLOTS];
};
static_assert(sizeof(IndexGroup) == 64);

}  // namespace

// The thread's table (ThreadState::memo), allocated on its first memo call. What a lookup reads
// comes first, in one cache line.
struct alignas(64) MemoTable {
    SipPairHasher hasher;          // the table's key, drawn when the table is made
    IndexGroup* groups = nullptr;  // group_mask + 1 groups, the first two made with the table
    uint64_t group_mask = 0;       // number of groups - 1
    uint64_t count = 0;            // entries, and full slots
    uint64_t growth_left = 0;      // new pairs that fit before the index must double
    // By floor(log2(n + 16)) for entry n: the address of n's chunk less 32 bytes per entry number
    // before the chunk's first.
    uintptr_t origins[CHUNK_COUNT + FIRST_CHUNK_BITS] = {};
    Entry* chunks[CHUNK_COUNT] = {};
    uint64_t entry_room = 0;  // entries the allocated chunks hold
};

namespace {

// The 16 control bytes of one group, as SSE2 bit masks (bit i stands for slot i of the group).
class Group {
public:
    explicit Group(const uint8_t* control)
        : m_bytes(_mm_load_si128(reinterpret_cast<const __m128i*>(control))) {}
    // The unused bytes are EMPTY, which no tag matches.
    uint32_t matching(uint8_t tag) const {
        // The tag in every byte: a multiplication and a shuffle, where SSE2's byte broadcast takes
        // two unpacks and a shuffle.
        __m128i tags = _mm_shuffle_epi32(_mm_cvtsi32_si128(static_cast<int>(tag * 0x01010101u)), 0);
        return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(m_bytes, tags)));
    }
    // The slots whose byte has its top bit set: the EMPTY ones, as this table has no DELETED byte.
    uint32_t empty_slots() const { return static_cast<uint32_t>(_mm_movemask_epi8(m_bytes)) & GROUP_SLOT_BITS; }

private:
    __m128i m_bytes;
};

uint8_t tag_of(uint64_t hash) { return static_cast<uint8_t>(hash & 0x7F); }

// The lowest and the highest set bit of x (not 0), as 64-bit numbers: the compiler's builtins
// answer an int, which it then widens again on every use as an index.
inline uint64_t lowest_bit(uint64_t x) {
    uint64_t at;
    asm("bsf %1, %0" : "=r"(at) : "rm"(x) : "cc");
    return at;
}
inline uint64_t highest_bit(uint64_t x) {
    uint64_t at;
    asm("bsr %1, %0" : "=r"(at) : "rm"(x) : "cc");
    return at;
}

inline Entry& entry_at(const MemoTable& table, uint32_t number) {
    uint64_t biased = uint64_t{number} + FIRST_CHUNK_ENTRIES;
    return *reinterpret_cast<Entry*>(table.origins[highest_bit(biased)] + uint64_t{number} * sizeof(Entry));
}

inline const IndexGroup* group_of(const MemoTable& table, uint64_t hash) {
    return table.groups + ((hash >> 7) & table.group_mask);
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
Slot find_empty_slot(const MemoTable& table, uint64_t hash) {
    uint64_t at = (hash >> 7) & table.group_mask;
    for (uint64_t step = 1;; ++step) {
        IndexGroup* group = table.groups + at;
        uint32_t empty = Group(group->control).empty_slots();
        if (empty != 0) return {group, __builtin_ctz(empty)};
        at = (at + step) & table.group_mask;
    }
}

// Enters entries 0 .. count - 1 in the (empty) index, asking for each one's first group
// PREFETCH_DISTANCE entries ahead when `ahead`.
template <bool ahead>
void enter_entries(const MemoTable& table) {
    for (uint64_t number = 0; number < table.count; ++number) {
        if constexpr (ahead) {
            if (uint64_t later = number + PREFETCH_DISTANCE; later < table.count)
                __builtin_prefetch(group_of(table, entry_at(table, static_cast<uint32_t>(later)).hash), 1);
        }
        uint64_t hash = entry_at(table, static_cast<uint32_t>(number)).hash;
        find_empty_slot(table, hash).fill(tag_of(hash), number);
    }
}

// Doubles the index (or makes the first one) and enters every entry in it again. The old index
// goes first: everything it held is in the entries.
void grow_index(MemoTable& table) {
    uint64_t old_groups = table.groups == nullptr ? 0 : table.group_mask + 1;
    uint64_t groups = old_groups == 0 ? FIRST_GROUPS : old_groups * 2;
    if (groups > (uint64_t{1} << 52)) fatal("memo cache cannot grow beyond %llu slots", (unsigned long long)(old_groups * GROUP_SLOTS));
    std::free(table.groups);
    table.groups = nullptr;
    size_t bytes = groups * sizeof(IndexGroup);
    auto* index = static_cast<IndexGroup*>(std::aligned_alloc(alignof(IndexGroup), bytes));
    if (index == nullptr) fatal("out of memory growing the memo cache to %llu slots", (unsigned long long)(groups * GROUP_SLOTS));
    for (uint64_t at = 0; at < groups; ++at) std::memset(index[at].control, EMPTY, sizeof index[at].control);
    table.groups = index;
    table.group_mask = groups - 1;
    if (bytes >= PREFETCHED_INDEX_BYTES) {
        enter_entries<true>(table);
    } else {
        enter_entries<false>(table);
    }
    uint64_t capacity = groups * GROUP_SLOTS;
    table.growth_left = capacity - capacity / 8 - table.count;
}

// Makes room for one more entry: allocates the next chunk.
void grow_entries(MemoTable& table) {
    if (table.count >= MOST_ENTRIES) fatal("memo cache cannot grow beyond %llu entries", (unsigned long long)MOST_ENTRIES);
    int chunk = std::countr_zero(table.entry_room / FIRST_CHUNK_ENTRIES + 1);  // room is 16 * (2^k - 1)
    uint64_t entries = FIRST_CHUNK_ENTRIES << chunk;
    auto* storage = static_cast<Entry*>(std::malloc(entries * sizeof(Entry)));
    if (storage == nullptr) fatal("out of memory growing the memo cache to %llu entries", (unsigned long long)(table.entry_room + entries));
    table.chunks[chunk] = storage;
    // The chunk's first entry number is the room before it.
    table.origins[chunk + FIRST_CHUNK_BITS] = reinterpret_cast<uintptr_t>(storage) - table.entry_room * sizeof(Entry);
    table.entry_room += entries;
}

// The value of the pair if `group` holds it, else -1 when the pair is in no group (this one has an
// empty slot, where the probe ends), else nothing: the probe goes on.
inline std::optional<int64_t> find_in_group(const MemoTable& table, const IndexGroup& group, uint8_t tag, uint64_t key1,
                                            uint64_t key2) {
    Group bytes(group.control);
    for (uint64_t match = bytes.matching(tag); match != 0; match &= match - 1) {
        const Entry& entry = entry_at(table, group.numbers[lowest_bit(match)]);
        if (entry.key1 == key1 && entry.key2 == key2) return entry.value;
    }
    if (bytes.empty_slots() != 0) return -1;
    return std::nullopt;
}

// The probe from the second group of `hash` on, which few lookups need.
[[gnu::noinline]] int64_t find_beyond_first_group(const MemoTable& table, uint64_t key1, uint64_t key2, uint64_t hash) {
    uint8_t tag = tag_of(hash);
    uint64_t at = (hash >> 7) & table.group_mask;
    for (uint64_t step = 1;; ++step) {
        at = (at + step) & table.group_mask;
        if (std::optional<int64_t> found = find_in_group(table, table.groups[at], tag, key1, key2)) return *found;
    }
}

int64_t find(const MemoTable& table, uint64_t key1, uint64_t key2) {
    uint64_t hash = table.hasher.hash(key1, key2);
    // The index is read after the hash: read before it, its address and size would hold two
    // registers through it, which the function would then save and restore on every call. The
    // first group is probed here, the rest in a function of its own, so that this one needs no
    // more registers than a call leaves free.
    asm("" ::: "memory");
    const IndexGroup& group = table.groups[(hash >> 7) & table.group_mask];
    if (std::optional<int64_t> found = find_in_group(table, group, tag_of(hash), key1, key2)) return *found;
    return find_beyond_first_group(table, key1, key2, hash);
}

void insert(MemoTable& table, uint64_t key1, uint64_t key2, int64_t value) {
    uint64_t hash = table.hasher.hash(key1, key2);
    uint8_t tag = tag_of(hash);
    Slot slot{};
    uint64_t at = (hash >> 7) & table.group_mask;
    for (uint64_t step = 1;; ++step) {
        IndexGroup& group = table.groups[at];
        Group bytes(group.control);
        for (uint64_t match = bytes.matching(tag); match != 0; match &= match - 1) {
            Entry& entry = entry_at(table, group.numbers[lowest_bit(match)]);
            if (entry.key1 == key1 && entry.key2 == key2) {
                entry.value = value;  // the pair is known: only its value changes
                return;
            }
        }
        if (uint32_t empty = bytes.empty_slots()) {  // the pair is not in the table
            slot = {&group, __builtin_ctz(empty)};
            break;
        }
        at = (at + step) & table.group_mask;
    }
    if (table.count == table.entry_room) grow_entries(table);
    entry_at(table, static_cast<uint32_t>(table.count)) = {key1, key2, value, hash};
    if (table.growth_left == 0) {
        grow_index(table);  // enters the entries stored so far
        slot = find_empty_slot(table, hash);
    }
    slot.fill(tag, table.count);
    ++table.count;
    --table.growth_left;
}

// Frees the calling thread's table when the thread ends; later calls on the thread are fatal.
void destroy_table(void* argument) {
    ThreadState& state = *static_cast<ThreadState*>(argument);
    MemoTable* table = state.memo;
    std::free(table->groups);
    for (Entry* chunk : table->chunks) std::free(chunk);
    table->~MemoTable();
    std::free(table);
    state.memo = nullptr;
    state.memo_state = DESTROYED;
}

// The slow path of both exports: creates the thread's table, or stops a use after its exit action.
[[gnu::noinline, gnu::cold]] MemoTable& create_table(ThreadState& state) {
    if (state.memo_state == DESTROYED)
        fatal("memo cache used on a thread after the thread's exit actions destroyed it");
    void* storage = std::aligned_alloc(alignof(MemoTable), sizeof(MemoTable));
    if (storage == nullptr) fatal("out of memory creating the memo cache");
    at_thread_exit(destroy_table, &state);
    HashKeys keys = next_hash_keys();
    auto* table = new (storage) MemoTable{};
    table->hasher = SipPairHasher(keys.k0, keys.k1);
    grow_index(*table);  // the first index, empty: a lookup needs no case of its own for no index
    state.memo = table;
    state.memo_state = LIVE;
    return *table;
}

// A lookup on a thread without a table: the table is made, and has nothing to find.
[[gnu::noinline, gnu::cold]] int64_t first_lookup(ThreadState& state) {
    create_table(state);
    return -1;
}

}  // namespace

int64_t memo_lookup(uint64_t key1, uint64_t key2) noexcept {
    ThreadState& state = thread_state();
    const MemoTable* table = state.memo;
    if (table == nullptr) [[unlikely]] return first_lookup(state);
    return find(*table, key1, key2);
}

void memo_store(uint64_t key1, uint64_t key2, int64_t value) noexcept {
    ThreadState& state = thread_state();
    MemoTable* table = state.memo;
    if (table == nullptr) [[unlikely]] table = &create_table(state);
    insert(*table, key1, key2, value);
}

}  // namespace vorlax
