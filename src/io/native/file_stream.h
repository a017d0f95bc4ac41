// A text file behind a descriptor, read or written through one 8192-byte buffer.
//
// A stream is used in one direction for its whole life: a reading stream keeps the unread part of
// its last read request in [m_pos, m_fill) of the buffer; a writing stream keeps the bytes not yet
// given to the descriptor in [0, m_fill). Interrupted system calls are retried everywhere. Every
// failure here is the environment's: a refused system call (Failure::os), bytes that are not
// UTF-8 (INVALID_UTF8) or a write that took nothing (WROTE_NOTHING_*); using a file that is closed
// or open for the other direction is refused before the stream is reached (file_handles.cpp).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "io/native/stream_failures.h"
#include "runtime/support/result.h"

namespace vorlax::io {

// A growable byte array whose new room is never zeroed (it is about to be overwritten by a read
// request). Small arrays come from malloc; large ones are mapped on 2 MB boundaries and marked for
// huge pages, because touching a fresh 4 KB page at a time costs more than the read itself.
class ByteBuffer {
public:
    ByteBuffer() = default;
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;
    ~ByteBuffer();

    char* data() { return m_data; }
    size_t size() const { return m_size; }
    size_t capacity() const { return m_capacity; }
    std::string_view view() const { return {m_data, m_size}; }

    // Makes room for at least `capacity` bytes in all; aborts when memory is exhausted.
    void reserve(size_t capacity);
    void append(const char* bytes, size_t count);
    // Counts `count` more bytes, written by the caller into the spare room, as data.
    void grow_into_spare(size_t count) { m_size += count; }
    char* spare() { return m_data + m_size; }
    size_t spare_size() const { return m_capacity - m_size; }

private:
    void free_storage();

    char* m_data = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
    bool m_mapped = false;  // m_data is a mapping of m_capacity bytes rather than a malloc block
};

class FileStream {
public:
    static constexpr size_t BUFFER_SIZE = 8192;

    // A stream with no descriptor: every operation on it is the caller's mistake.
    FileStream() = default;
    // Takes over `fd`.
    explicit FileStream(int fd);
    FileStream(FileStream&& other) noexcept;
    FileStream& operator=(FileStream&& other) noexcept;
    // Closes the descriptor, if any, without writing anything out.
    ~FileStream();

    bool is_open() const { return m_fd >= 0; }

    // ---- reading ---------------------------------------------------------------------------
    // The unread buffered bytes followed by everything up to end of file; the buffer is left
    // empty. On a read failure, or when the bytes are not UTF-8, they are dropped.
    Result<> read_to_end(ByteBuffer& out);
    // The bytes up to and including the next newline, or up to end of file (empty at end of file),
    // as a view into the stream's buffer or into `scratch`, valid until the next operation on
    // either. On a read failure, or when the line is not UTF-8, its bytes are dropped.
    Result<std::string_view> read_line(std::string& scratch);

    // ---- writing ---------------------------------------------------------------------------
    // Buffers `text` when it fits the free space; otherwise writes the buffer out first, then
    // buffers `text` if it is shorter than the buffer or writes it straight to the descriptor.
    Result<> write(std::string_view text);
    // Gives the buffered bytes to the descriptor. Bytes written before a failure leave the
    // buffer; the rest stays for the next attempt.
    Result<> write_out();

    // Closes the descriptor and drops the buffer and its contents; the failure of close(2) itself
    // (EIO, say: on a network file system, written data did not reach the file). Only an explicit
    // close reports it; releases and a thread's end ignore it.
    [[nodiscard]] Result<> close();

private:
    Result<> refill();
    // Sets m_valid_begin and m_valid_end for the bytes just read.
    void find_valid_text();
    Result<> write_direct(const char* bytes, size_t count);
    // The number of bytes between the file position and end of file when the descriptor is a
    // regular file, else 0. Only a sizing hint.
    size_t remaining_size_hint() const;

    int m_fd = -1;
    std::unique_ptr<char[]> m_buffer;
    size_t m_pos = 0;   // reading: first unread byte
    size_t m_fill = 0;  // reading: end of the bytes read; writing: end of the pending bytes
    // Reading: [m_valid_begin, m_valid_end) of the last read request's bytes is well-formed UTF-8
    // read from a sequence start, checked once for the whole buffer: every line that lies in it is
    // UTF-8 without a further look (a newline is a sequence of its own, so each such line begins
    // and ends with whole sequences). Other lines are checked one by one.
    size_t m_valid_begin = 0;
    size_t m_valid_end = 0;
};

}  // namespace vorlax::io
