// The library's standard streams: standard output, line-buffered over file descriptor 1, and
// standard error, unbuffered over file descriptor 2.
//
// There is one stream object of each kind per library, created on first use and never destroyed
// (threads may still print while the process ends). Each has its own re-entrant lock; a writer
// takes the lock once for everything that must not be interleaved with other writers (the whole
// output of one print call) and calls `write` and `flush` while holding it.
//
// When standard output's buffer goes out:
// - a written text that contains a newline pushes out everything up to and including its last
//   newline, together with whatever was buffered before it; the rest of the text is buffered;
// - a text without a newline is buffered if it fits into the free space; if it does not fit, the
//   buffered bytes go out first; a text of at least the buffer's size goes straight to the
//   descriptor instead of through the buffer;
// - `flush` sends out whatever is buffered.
// So a full buffer stays until the next text that does not fit, a newline or a flush.
//
// Writes that the system interrupts are retried. A closed descriptor (EBADF) counts as written, so
// a process without standard output prints into nothing. When a write fails the bytes already
// written are gone from the buffer, the unwritten rest stays buffered for a later try (unless it
// is larger than the buffer, then it is dropped), and the text of the failing call after the
// failure point is not taken.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace vorlax::io {

// What went wrong in a stream operation. `Kind::None` is success.
struct StreamError {
    enum class Kind : unsigned char {
        None,
        Os,              // the system refused the write; `os_error` holds errno
        WholeBuffer,     // a direct write was accepted with zero bytes
        BufferedData,    // writing out the buffer was accepted with zero bytes
    };
    Kind kind = Kind::None;
    int os_error = 0;

    explicit operator bool() const { return kind != Kind::None; }
};

// The error's text: the system's description and " (os error N)", or the fixed text of a write
// that took no bytes.
std::string describe(StreamError error);

class ConsoleStream {
public:
    static constexpr size_t BUFFER_CAPACITY = 1024;

    enum class Buffering : unsigned char { Line, None };

    ConsoleStream(int fd, Buffering buffering) : m_fd(fd), m_buffering(buffering) {}
    ConsoleStream(const ConsoleStream&) = delete;
    ConsoleStream& operator=(const ConsoleStream&) = delete;

    // The stream's lock; hold it around `write` and `flush`. It may be taken again by its holder.
    std::recursive_mutex& mutex() { return m_mutex; }

    [[nodiscard]] StreamError write(std::string_view text);
    [[nodiscard]] StreamError flush();

    // Room for a short text without a newline written straight into the buffer: returns the
    // place to write up to `length` bytes, or nullptr when the caller must use `write` instead.
    // Commit what was written with `commit`.
    char* reserve(size_t length) {
        if (m_buffering != Buffering::Line || length > BUFFER_CAPACITY - m_length) return nullptr;
        if (m_length != 0 && m_buffer[m_length - 1] == '\n') return nullptr;  // a line is still pending
        return m_buffer + m_length;
    }
    void commit(size_t length) { m_length += length; }

    // Bytes waiting in the buffer (always 0 for an unbuffered stream).
    size_t buffered() const { return m_length; }

private:
    StreamError write_buffered(std::string_view text);
    StreamError write_lines(std::string_view lines);
    StreamError write_direct(std::string_view text);
    StreamError flush_buffer();
    void keep_unwritten(std::string_view rest);

    std::recursive_mutex m_mutex;
    int m_fd;
    Buffering m_buffering;
    size_t m_length = 0;
    char m_buffer[BUFFER_CAPACITY];
};

// The library's two streams.
ConsoleStream& standard_output();
ConsoleStream& standard_error();

}  // namespace vorlax::io
