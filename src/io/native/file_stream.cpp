#include "io/native/file_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "runtime/support/fatal.h"
#include "runtime/support/utf8.h"

namespace vorlax::io {

// ---- ByteBuffer --------------------------------------------------------------------------------

namespace {

constexpr size_t HUGE_PAGE_SIZE = size_t{2} << 20;
constexpr size_t MAPPED_MINIMUM = size_t{4} << 20;  // smaller arrays stay with malloc

// A private anonymous mapping of `size` bytes (a multiple of HUGE_PAGE_SIZE) that starts on a
// huge-page boundary and asks for huge pages; null when the system refuses.
char* map_huge_aligned(size_t size) {
    // One huge page extra guarantees an aligned start somewhere inside. For 4 MB mapped at address
    // 3 MB, the span is 6 MB, the aligned start is 4 MB, and 1 MB is unmapped at each end.
    size_t span = size + HUGE_PAGE_SIZE;
    void* raw = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    auto start = reinterpret_cast<uintptr_t>(raw);
    uintptr_t aligned = (start + HUGE_PAGE_SIZE - 1) & ~(HUGE_PAGE_SIZE - 1);
    if (aligned > start) ::munmap(raw, aligned - start);
    size_t tail = start + span - (aligned + size);
    if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + size), tail);
    ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);  // only advice
    return reinterpret_cast<char*>(aligned);
}

}  // namespace

ByteBuffer::~ByteBuffer() { free_storage(); }

void ByteBuffer::free_storage() {
    if (m_mapped) {
        ::munmap(m_data, m_capacity);
    } else {
        std::free(m_data);
    }
}

void ByteBuffer::reserve(size_t capacity) {
    if (capacity <= m_capacity) return;
    if (capacity >= MAPPED_MINIMUM) {
        // Whole huge pages, as map_huge_aligned requires: a request for 5 MB becomes 6 MB.
        size_t rounded = (capacity + HUGE_PAGE_SIZE - 1) & ~(HUGE_PAGE_SIZE - 1);
        char* grown = map_huge_aligned(rounded);
        if (!grown) fatal("out of memory reading a file (%zu bytes)", capacity);
        if (m_size > 0) std::memcpy(grown, m_data, m_size);
        // Must come after the copy and before the fields change, since m_mapped and m_capacity
        // still describe the old block here.
        free_storage();
        m_data = grown;
        m_capacity = rounded;
        m_mapped = true;
        return;
    }
    // m_data is never a mapping here: a mapped array has at least MAPPED_MINIMUM capacity, so a
    // smaller request has already returned above. A null m_data makes this a plain malloc.
    auto* grown = static_cast<char*>(std::realloc(m_data, capacity));
    if (!grown) fatal("out of memory reading a file (%zu bytes)", capacity);
    m_data = grown;
    m_capacity = capacity;
}

void ByteBuffer::append(const char* bytes, size_t count) {
    if (count == 0) return;
    // Doubling keeps repeated appends cheap: 10 bytes added to a full array of 100 reserve 200,
    // not 110.
    if (count > m_capacity - m_size) reserve(std::max(m_size + count, m_capacity * 2));
    std::memcpy(m_data + m_size, bytes, count);
    m_size += count;
}

// ---- FileStream: life ----------------------------------------------------------------------------

FileStream::FileStream(int fd) : m_fd(fd), m_buffer(new char[BUFFER_SIZE]) {}

FileStream::FileStream(FileStream&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_buffer(std::move(other.m_buffer)),
      m_pos(std::exchange(other.m_pos, 0)), m_fill(std::exchange(other.m_fill, 0)),
      m_valid_begin(std::exchange(other.m_valid_begin, 0)), m_valid_end(std::exchange(other.m_valid_end, 0)) {}

FileStream& FileStream::operator=(FileStream&& other) noexcept {
    if (this != &other) {
        (void)close();
        m_fd = std::exchange(other.m_fd, -1);
        m_buffer = std::move(other.m_buffer);
        m_pos = std::exchange(other.m_pos, 0);
        m_fill = std::exchange(other.m_fill, 0);
        m_valid_begin = std::exchange(other.m_valid_begin, 0);
        m_valid_end = std::exchange(other.m_valid_end, 0);
    }
    return *this;
}

FileStream::~FileStream() { (void)close(); }

Result<> FileStream::close() {
    Result<> closed;
    // The descriptor is gone after close whatever it answers (Linux frees it even on EINTR, which
    // loses nothing): only the other errors say that written data may not have reached the file.
    if (m_fd >= 0 && ::close(m_fd) != 0 && errno != EINTR) closed = fail(Failure::os(errno));
    m_fd = -1;
    m_buffer.reset();
    m_pos = m_fill = m_valid_begin = m_valid_end = 0;
    return closed;
}

// ---- reading -------------------------------------------------------------------------------------

Result<> FileStream::refill() {
    for (;;) {
        ssize_t n = ::read(m_fd, m_buffer.get(), BUFFER_SIZE);
        if (n >= 0) {
            m_pos = 0;
            m_fill = static_cast<size_t>(n);
            find_valid_text();
            return {};
        }
        if (errno != EINTR) return fail(Failure::os(errno));
    }
}

// The buffer may begin with the continuation bytes of a sequence that the last one ended inside
// (at most three): the lines that follow begin after them, and so does the check.
void FileStream::find_valid_text() {
    const char* data = m_buffer.get();
    size_t begin = 0;
    while (begin < 3 && begin < m_fill && (static_cast<unsigned char>(data[begin]) & 0xC0) == 0x80) ++begin;
    m_valid_begin = begin;
    m_valid_end = begin + valid_utf8_prefix({data + begin, m_fill - begin});
}

size_t FileStream::remaining_size_hint() const {
    struct stat st;
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    // The descriptor's position is already past the bytes held in the buffer, so read_to_end adds
    // those separately.
    off_t position = ::lseek(m_fd, 0, SEEK_CUR);
    if (position < 0 || st.st_size <= position) return 0;
    return static_cast<size_t>(st.st_size - position);
}

Result<> FileStream::read_to_end(ByteBuffer& out) {
    size_t buffered = m_fill - m_pos;
    // Room for the whole rest and one byte more, so that the read request that meets end of
    // file needs no second allocation.
    out.reserve(buffered + remaining_size_hint() + 1);
    out.append(m_buffer.get() + m_pos, buffered);
    m_pos = m_fill = 0;
    for (;;) {
        if (out.spare_size() == 0) out.reserve(std::max(out.capacity() * 2, out.capacity() + BUFFER_SIZE));
        ssize_t n = ::read(m_fd, out.spare(), out.spare_size());
        if (n > 0) {
            out.grow_into_spare(static_cast<size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            return fail(Failure::os(errno));
        }
    }
    if (!is_valid_utf8(out.view())) return fail(INVALID_UTF8);
    return {};
}

Result<std::string_view> FileStream::read_line(std::string& scratch) {
    if (m_pos == m_fill) {
        VORLAX_TRY(refill());
    }
    const char* start = m_buffer.get() + m_pos;
    size_t available = m_fill - m_pos;
    if (auto* newline = static_cast<const char*>(std::memchr(start, '\n', available))) {
        // The common case: the whole line is in the buffer and is returned from there.
        size_t length = static_cast<size_t>(newline - start) + 1;
        bool checked = m_pos >= m_valid_begin && m_pos + length <= m_valid_end;
        m_pos += length;
        if (!checked && !is_valid_utf8({start, length})) return fail(INVALID_UTF8);
        return std::string_view(start, length);
    }
    scratch.assign(start, available);
    m_pos = m_fill;
    while (available != 0) {  // an empty refill is end of file
        VORLAX_TRY(refill());
        start = m_buffer.get();
        available = m_fill;
        auto* newline = static_cast<const char*>(std::memchr(start, '\n', available));
        size_t length = newline ? static_cast<size_t>(newline - start) + 1 : available;
        scratch.append(start, length);
        m_pos = length;
        if (newline) break;
    }
    if (!is_valid_utf8(scratch)) return fail(INVALID_UTF8);
    return std::string_view(scratch);
}

// ---- writing -------------------------------------------------------------------------------------

Result<> FileStream::write(std::string_view text) {
    // Strictly less, so pending bytes never quite fill the buffer: with 8000 pending, 191 bytes
    // are buffered but 192 cause a write_out first.
    if (text.size() < BUFFER_SIZE - m_fill) {
        if (text.empty()) return {};  // an empty string's data may be null
        std::memcpy(m_buffer.get() + m_fill, text.data(), text.size());
        m_fill += text.size();
        return {};
    }
    // Earlier text has to reach the descriptor first to keep the order. If that fails, none of the
    // new text is taken.
    VORLAX_TRY(write_out());
    if (text.size() < BUFFER_SIZE) {
        std::memcpy(m_buffer.get(), text.data(), text.size());
        m_fill = text.size();
        return {};
    }
    return write_direct(text.data(), text.size());
}

Result<> FileStream::write_out() {
    size_t written = 0;
    Result<> status;
    while (written < m_fill) {
        ssize_t n = ::write(m_fd, m_buffer.get() + written, m_fill - written);
        if (n > 0) {
            written += static_cast<size_t>(n);
        } else if (n == 0) {
            status = fail(WROTE_NOTHING_BUFFERED);
            break;
        } else if (errno != EINTR) {
            status = fail(Failure::os(errno));
            break;
        }
    }
    // Keep what was not written, at the front, for the next attempt.
    std::memmove(m_buffer.get(), m_buffer.get() + written, m_fill - written);
    // If 5000 of 8000 bytes were taken before a failure, the last 3000 now sit at the front and
    // m_fill is 3000.
    m_fill -= written;
    return status;
}

Result<> FileStream::write_direct(const char* bytes, size_t count) {
    // A write may take only part of the bytes, so the loop continues from where it stopped. Unlike
    // write_out, nothing is kept for another attempt after a failure, though a leading part may
    // already be written.
    while (count > 0) {
        ssize_t n = ::write(m_fd, bytes, count);
        if (n > 0) {
            bytes += n;
            count -= static_cast<size_t>(n);
        } else if (n == 0) {
            return fail(WROTE_NOTHING_DIRECT);
        } else if (errno != EINTR) {
            return fail(Failure::os(errno));
        }
    }
    return {};
}

}  // namespace vorlax::io
