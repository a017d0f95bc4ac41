// The library's standard streams: standard output, line-buffered over file descriptor 1, and
// standard error, unbuffered over file descriptor 2.
//
// There is one stream object of each kind per library, made when the library is loaded and never
// destroyed (threads may still print while the process ends); only its render text is given back
// when the library is unloaded (see console_stream.cpp). Each has its own re-entrant lock; a
// writer takes the lock once for everything that must not be interleaved with other writers (the
// whole output of one print call) and, while holding it, calls `begin_call` once, then `write`
// and `flush`.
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
// a process without standard output prints into nothing. Every failure is the environment's: the
// system's error number, or a write that took no bytes (WROTE_NOTHING_DIRECT when the text went
// straight to the descriptor with nothing buffered before it, WROTE_NOTHING_BUFFERED otherwise).
//
// When a write fails. A call that reports an error must not have its text come out later, so a
// writer marks where its call's text begins (`begin_call`) and a failing write or flush leaves the
// stream as follows:
// - bytes that reached the descriptor stay there: they cannot be taken back;
// - the failing call's text that did not go out is dropped, whether buffered or not;
// - text of earlier calls that is still buffered (a print with end='' before) stays buffered:
//   those calls succeeded, and their text goes out with the next output, as if the failing call
//   had not been made;
// - when the failing call's text was cut inside a line (the last byte it got out is not a
//   newline), the descriptor holds an unterminated piece of a line. A newline is then buffered as
//   the first byte of the next output, so the next call's text starts on a line of its own instead
//   of being glued to the cut piece. The newline belongs to no call: a later failure keeps it like
//   earlier text, and it goes out at the next newline or flush (or when the library is unloaded).
// Standard error keeps nothing else: its buffer only ever holds that newline, which goes out
// ahead of its next write.
//
// Speed. Most console texts are a few bytes and most calls end in one write(2). On the machines we
// run on, a system call leaves the processor's return predictions and address translations cold,
// so what a call costs beyond the write(2) itself grows with the functions it returns from, and
// the pages of code it touches, after the system call. Short texts therefore take an inline path:
// searched and copied here, with no call into the C library but the system call; everything else
// takes the general path in console_stream.cpp. The functions that print's path runs through are
// marked hot, which places them side by side, apart from the rest of the library's code.
//
// The system call is made directly (the instruction in line on x86-64, syscall(2) elsewhere), not
// through the C library's write: write is a cancellation point, and a thread cancelled there would
// leave the stream's lock held for good.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <mutex>  // std::lock_guard, std::unique_lock over the stream's lock
#include <new>
#include <string>
#include <string_view>

#include "io/native/stream_failures.h"
#include "runtime/support/reentrant_lock.h"
#include "runtime/support/result.h"

namespace vorlax::io {

namespace stream_detail {

// write(2): the byte count, or -1 with the reason in errno (read before any other call can change
// it, by complete_write in console_stream.cpp). On x86-64 the system call instruction is issued
// here rather than in the C library's syscall(), whose return would be the first one after the
// kernel (see Speed above).
inline long system_write(int fd, const char* data, size_t size) {
#if defined(__x86_64__)
    long result;
    __asm__ volatile("syscall"
                     : "=a"(result)
                     : "0"(long{SYS_write}), "D"(long{fd}), "S"(data), "d"(size)
                     : "rcx", "r11", "memory");
    if (static_cast<unsigned long>(result) > static_cast<unsigned long>(-4096L)) {
        errno = static_cast<int>(-result);
        return -1;
    }
    return result;
#else
    return ::syscall(SYS_write, fd, data, size);
#endif
}

inline constexpr size_t SHORT_TEXT = 16;

// The position of the last newline in a text of at most SHORT_TEXT bytes, or npos.
inline size_t last_newline_short(const char* text, size_t size) {
    for (size_t i = size; i-- > 0;) {
        if (text[i] == '\n') return i;
    }
    return std::string_view::npos;
}

// Copies at most SHORT_TEXT bytes; the ranges may overlap. Every byte is loaded before any is
// stored, with fixed-size copies of overlapping halves that compile to plain moves.
inline void copy_short(char* to, const char* from, size_t size) {
    if (size >= 8) {
        uint64_t head, tail;
        __builtin_memcpy(&head, from, 8);
        __builtin_memcpy(&tail, from + size - 8, 8);
        __builtin_memcpy(to, &head, 8);
        __builtin_memcpy(to + size - 8, &tail, 8);
    } else if (size >= 4) {
        uint32_t head, tail;
        __builtin_memcpy(&head, from, 4);
        __builtin_memcpy(&tail, from + size - 4, 4);
        __builtin_memcpy(to, &head, 4);
        __builtin_memcpy(to + size - 4, &tail, 4);
    } else if (size > 0) {
        char first = from[0], middle = from[size / 2], last = from[size - 1];
        to[0] = first;
        to[size / 2] = middle;
        to[size - 1] = last;
    }
}

}  // namespace stream_detail

class ConsoleStream {
public:
    static constexpr size_t BUFFER_CAPACITY = 1024;

    enum class Buffering : unsigned char { Line, None };

    ConsoleStream(int fd, Buffering buffering) : m_fd(fd), m_buffering(buffering) {}
    ConsoleStream(const ConsoleStream&) = delete;
    ConsoleStream& operator=(const ConsoleStream&) = delete;

    // The stream's lock; hold it around `begin_call`, `write` and `flush`. It may be taken again by
    // its holder.
    ReentrantLock& lock() { return m_lock; }

    // Marks the start of one call's text: when a later `write` or `flush` fails, the text written
    // since this mark that has not reached the descriptor is dropped (see the rules above).
    [[gnu::hot]] void begin_call() {
        m_kept = m_length;
        m_call_line_open = false;
    }

    [[gnu::hot]] Result<> write(std::string_view text) {
        using namespace stream_detail;
        size_t size = text.size();
        if (size > SHORT_TEXT || size > BUFFER_CAPACITY - m_length || m_buffering != Buffering::Line) {
            return write_general(text);
        }
        size_t newline = last_newline_short(text.data(), size);
        copy_short(m_buffer + m_length, text.data(), size);
        if (newline == std::string_view::npos) {
            m_length += size;
            return {};
        }
        bool direct = m_length == 0;
        size_t through = m_length + newline + 1;
        m_length += size;
        return send_front(through, direct);
    }

    [[gnu::hot]] Result<> flush() {
        if (m_length == 0) return {};
        return send_front(m_length, false);
    }

    // Room for a short text without a newline written straight into the buffer: returns the
    // place to write up to `length` bytes, or nullptr when the caller must use `write` instead.
    // Commit what was written with `commit`.
    char* reserve(size_t length) {
        if (m_buffering != Buffering::Line || length > BUFFER_CAPACITY - m_length) return nullptr;
        return m_buffer + m_length;
    }
    void commit(size_t length) { m_length += length; }

    // A text for the holder of the lock to render values into before writing them; it keeps its
    // capacity from call to call (up to a limit). Made on first use; `free_render_text` gives it
    // back when the library is unloaded.
    std::string& render_text();
    // Frees the render text; the caller holds the lock. A later `render_text` makes a new one.
    void free_render_text();

private:
    // Sends the buffer's first `through` bytes (everything before the text being written, and
    // that text's complete lines; or the whole buffer for a flush) and keeps the rest, at most
    // SHORT_TEXT bytes. A write that is refused, interrupted or partial is finished by
    // `finish_send`, which drops the call's unsent text when the send fails. `direct`: nothing was
    // buffered before the text being written, which decides the failure of a write of no bytes.
    // What a complete send leaves is read before the system call: after it, the kernel's work has
    // pushed the stream out of the nearest cache, and what is left to do is stores.
    [[gnu::hot]] Result<> send_front(size_t through, bool direct) {
        // `through` covers everything kept from earlier calls.
        const bool line_open = through > m_kept && m_buffer[through - 1] != '\n';
        const size_t rest = m_length - through;
        long sent = stream_detail::system_write(m_fd, m_buffer, through);
        if (sent != static_cast<long>(through)) return finish_send(through, sent, direct);
        m_call_line_open = line_open;
        m_kept = 0;
        m_length = rest;
        stream_detail::copy_short(m_buffer, m_buffer + through, rest);
        return {};
    }

    Result<> finish_send(size_t through, long first_result, bool direct);
    Result<> write_general(std::string_view text);
    Result<> write_buffered(std::string_view text);
    Result<> write_lines(std::string_view lines);
    Result<> write_direct(std::string_view text);
    Result<> flush_buffer();
    // Takes the first `count` bytes, which reached the descriptor, off the buffer.
    void sent_from_buffer(size_t count);
    // After a failure: drops the call's unsent text and closes a cut line (see the rules above).
    void drop_call_text();

    ReentrantLock m_lock;
    int m_fd;
    Buffering m_buffering;
    size_t m_length = 0;
    // The first m_kept bytes of the buffer are older than the current call (text of earlier calls,
    // or the newline that closes a cut line); a failure keeps them. Never above m_length.
    size_t m_kept = 0;
    // The last byte that reached the descriptor is the current call's, and not a newline.
    bool m_call_line_open = false;
    std::string* m_render_text = nullptr;  // made on first use; null again after free_render_text
    char m_buffer[BUFFER_CAPACITY];
};

namespace stream_detail {
// Where standard output's stream lives: made in place when the library is loaded, never destroyed
// (console_stream.cpp). Its address is a constant, so a print finds the stream without a call.
alignas(ConsoleStream) extern unsigned char standard_output_storage[sizeof(ConsoleStream)];
}  // namespace stream_detail

// The library's two streams.
[[gnu::always_inline]] inline ConsoleStream& standard_output() {
    return *std::launder(reinterpret_cast<ConsoleStream*>(stream_detail::standard_output_storage));
}
ConsoleStream& standard_error();

}  // namespace vorlax::io
