#include "io/native/console_stream.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <unistd.h>

namespace vorlax::io {

std::string describe(StreamError error) {
    switch (error.kind) {
    case StreamError::Kind::None:
        return {};
    case StreamError::Kind::WholeBuffer:
        return "failed to write whole buffer";
    case StreamError::Kind::BufferedData:
        return "failed to write the buffered data";
    case StreamError::Kind::Os:
        break;
    }
    char scratch[128];
    std::string text = strerror_r(error.os_error, scratch, sizeof scratch);  // GNU form: returns the text
    text += " (os error ";
    text += std::to_string(error.os_error);
    text += ')';
    return text;
}

namespace {

// Writes all of `data` to `fd`: retries interrupted writes and counts a closed descriptor as
// written. `written` says how far it got when it fails; a write that takes no bytes is `zero`.
StreamError write_all(int fd, const char* data, size_t size, size_t& written, StreamError::Kind zero) {
    written = 0;
    while (written < size) {
        size_t chunk = size - written;
        if (chunk > SSIZE_MAX) chunk = SSIZE_MAX;
        ssize_t n = ::write(fd, data + written, chunk);
        if (n < 0) {
            int code = errno;  // saved before anything else can change it
            if (code == EINTR) continue;
            if (code == EBADF) {
                written = size;
                return {};
            }
            return {StreamError::Kind::Os, code};
        }
        if (n == 0) return {zero, 0};
        written += static_cast<size_t>(n);
    }
    return {};
}

}  // namespace

StreamError ConsoleStream::write(std::string_view text) {
    if (m_buffering == Buffering::None) return write_direct(text);

    const void* newline = text.empty() ? nullptr : memrchr(text.data(), '\n', text.size());
    if (newline == nullptr) {
        // A completed line left behind by a failed write goes out before anything is added to it.
        if (m_length != 0 && m_buffer[m_length - 1] == '\n') {
            if (StreamError error = flush_buffer()) return error;
        }
        return write_buffered(text);
    }
    size_t lines_length = static_cast<const char*>(newline) - text.data() + 1;
    if (StreamError error = write_lines(text.substr(0, lines_length))) return error;
    return write_buffered(text.substr(lines_length));
}

StreamError ConsoleStream::flush() {
    return flush_buffer();
}

// Complete lines: together with what is buffered, they go out now.
StreamError ConsoleStream::write_lines(std::string_view lines) {
    if (m_length == 0) return write_direct(lines);
    if (StreamError error = write_buffered(lines)) return error;
    return flush_buffer();
}

StreamError ConsoleStream::write_buffered(std::string_view text) {
    if (text.size() > BUFFER_CAPACITY - m_length) {
        if (StreamError error = flush_buffer()) return error;
    }
    if (text.size() >= BUFFER_CAPACITY) return write_direct(text);  // no gain in copying it first
    std::memcpy(m_buffer + m_length, text.data(), text.size());
    m_length += text.size();
    return {};
}

// Called with an empty buffer (or for the unbuffered stream).
StreamError ConsoleStream::write_direct(std::string_view text) {
    size_t written;
    StreamError error = write_all(m_fd, text.data(), text.size(), written, StreamError::Kind::WholeBuffer);
    if (error && m_buffering == Buffering::Line) keep_unwritten(text.substr(written));
    return error;
}

StreamError ConsoleStream::flush_buffer() {
    if (m_length == 0) return {};
    size_t written;
    StreamError error = write_all(m_fd, m_buffer, m_length, written, StreamError::Kind::BufferedData);
    if (written != m_length) std::memmove(m_buffer, m_buffer + written, m_length - written);
    m_length -= written;
    return error;
}

// What a failed direct write left over is kept for a later try when it fits into the buffer.
void ConsoleStream::keep_unwritten(std::string_view rest) {
    if (rest.size() > BUFFER_CAPACITY - m_length) return;
    std::memcpy(m_buffer + m_length, rest.data(), rest.size());
    m_length += rest.size();
}

// ---- the library's two streams -------------------------------------------------------------

namespace {

std::atomic<ConsoleStream*> g_output_made{nullptr};

}  // namespace

// Never destroyed: other threads may still write while the process ends.
ConsoleStream& standard_output() {
    static ConsoleStream* const stream = [] {
        auto* made = new ConsoleStream(1, ConsoleStream::Buffering::Line);
        g_output_made.store(made, std::memory_order_release);
        return made;
    }();
    return *stream;
}

ConsoleStream& standard_error() {
    static ConsoleStream* const stream = new ConsoleStream(2, ConsoleStream::Buffering::None);
    return *stream;
}

namespace {

// Text still waiting in standard output's buffer goes out when the library is unloaded or the
// process ends normally. If another thread holds the lock at that moment, its text is left alone
// rather than waiting for a writer that may never finish.
__attribute__((destructor)) void flush_standard_output_at_exit() {
    ConsoleStream* stream = g_output_made.load(std::memory_order_acquire);
    if (stream == nullptr) return;
    std::unique_lock lock(stream->mutex(), std::try_to_lock);
    if (lock.owns_lock()) (void)stream->flush();
}

}  // namespace

}  // namespace vorlax::io
