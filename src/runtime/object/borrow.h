// The borrow state that lists, dicts and sets carry ahead of their contents.
//
// A plain signed 64-bit word (the collections are used by one thread at a time):
//   0     not in use
//   n > 0 n readers hold a mark
//   -1    the writer mark: the VM is modifying the contents
// The libraries only ever take reader marks.
#pragma once

#include <cstdint>

#include "runtime/support/fatal.h"

namespace vorlax {

// Takes a reader mark; a set writer mark (or a reader count at its maximum) is a fatal error.
inline void take_reader_mark(int64_t& state) {
    if (static_cast<uint64_t>(state) >= (uint64_t{1} << 63) - 1)
        fatal("reader mark taken on a collection that is being modified (borrow state %lld)",
              static_cast<long long>(state));
    ++state;
}

inline void drop_reader_mark(int64_t& state) { --state; }

// Holds a reader mark for its lifetime.
class ReaderMark {
public:
    explicit ReaderMark(int64_t& state) : m_state(state) { take_reader_mark(m_state); }
    ~ReaderMark() { drop_reader_mark(m_state); }
    ReaderMark(const ReaderMark&) = delete;
    ReaderMark& operator=(const ReaderMark&) = delete;

private:
    int64_t& m_state;
};

// Lists, dicts and sets all begin with the borrow state followed by a growable array
// (capacity, pointer, length) of their items or entries: the element count sits at body + 24.
struct CollectionPrefix {
    int64_t borrow;
    uint64_t capacity;
    void* data;
    uint64_t length;
};
static_assert(sizeof(CollectionPrefix) == 32);

// The element count of a list, dict or set, read under a reader mark.
inline uint64_t collection_length(void* body) {
    auto* prefix = static_cast<CollectionPrefix*>(body);
    ReaderMark mark(prefix->borrow);
    return prefix->length;
}

}  // namespace vorlax
