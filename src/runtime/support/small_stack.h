// A stack of trivially copyable records kept in place up to a few entries and on the heap beyond:
// the work list of the walks over nested keys and values, which must not recurse (a key or value
// may nest deeper than any thread's stack) and should not allocate for the shallow common case.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "runtime/support/fatal.h"

namespace vorlax {

template <class T, size_t InlineCount = 8>
class SmallStack {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    SmallStack() = default;
    SmallStack(const SmallStack&) = delete;
    SmallStack& operator=(const SmallStack&) = delete;
    ~SmallStack() {
        if (m_items != m_inline) std::free(m_items);
    }

    bool empty() const { return m_size == 0; }
    size_t size() const { return m_size; }
    T& back() { return m_items[m_size - 1]; }
    T& operator[](size_t i) { return m_items[i]; }
    T* data() { return m_items; }

    // The reference from back() is invalid after a push.
    void push(const T& item) {
        if (m_size == m_capacity) grow();
        m_items[m_size++] = item;
    }
    void pop() { --m_size; }
    void resize_down(size_t size) { m_size = size; }

private:
    void grow() {
        size_t wanted = m_capacity * 4;
        auto* grown = static_cast<T*>(std::malloc(wanted * sizeof(T)));
        if (grown == nullptr) fatal("out of memory walking a value nested %zu deep", m_size);
        std::memcpy(static_cast<void*>(grown), m_items, m_size * sizeof(T));
        if (m_items != m_inline) std::free(m_items);
        m_items = grown;
        m_capacity = wanted;
    }

    T m_inline[InlineCount];
    T* m_items = m_inline;
    size_t m_size = 0;
    size_t m_capacity = InlineCount;
};

}  // namespace vorlax
