#include "io/native/console_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <type_traits>

namespace vorlax::io {

namespace {

using stream_detail::system_write;

// Finishes writing `data` to `fd` after an attempt that returned `result` (system_write: the
// byte count, or -1 with errno set): retries interrupted writes, continues partial ones and counts
// a closed descriptor as written. `written` says how far it got when it fails; a write that takes
// no bytes is the failure `zero`.
Result<> complete_write(int fd, const char* data, size_t size, size_t& written, Failure zero, long result) {
    written = 0;
    for (;;) {
        if (result > 0) {
            written += static_cast<size_t>(result);
            if (written == size) return {};
        } else if (result == 0) {
            return fail(zero);
        } else if (const int error = errno; error == EBADF) {
            written = size;
            return {};
        } else if (error != EINTR) {
            return fail(Failure::os(error));
        }
        result = system_write(fd, data + written, size - written);
    }
}

Result<> write_all(int fd, const char* data, size_t size, size_t& written, Failure zero) {
    written = 0;
    if (size == 0) return {};
    return complete_write(fd, data, size, written, zero, system_write(fd, data, size));
}

}  // namespace

// The inline path's send that did not go out whole at the first try.
Result<> ConsoleStream::finish_send(size_t through, long first_result, bool direct) {
    size_t written;
    Failure zero = direct ? WROTE_NOTHING_DIRECT : WROTE_NOTHING_BUFFERED;
    Result<> sent = complete_write(m_fd, m_buffer, through, written, zero, first_result);
    sent_from_buffer(written);
    if (!sent) drop_call_text();
    return sent;
}

// Any text, by the rules at the top of console_stream.h.
Result<> ConsoleStream::write_general(std::string_view text) {
    if (m_buffering == Buffering::None) {
        if (m_length != 0) {  // the newline that closes a cut line goes first
            VORLAX_TRY(flush_buffer());
        }
        return write_direct(text);
    }
    const void* found = text.empty() ? nullptr : memrchr(text.data(), '\n', text.size());
    if (found == nullptr) return write_buffered(text);
    size_t lines_length = static_cast<size_t>(static_cast<const char*>(found) - text.data()) + 1;
    VORLAX_TRY(write_lines(text.substr(0, lines_length)));
    return write_buffered(text.substr(lines_length));
}

// Complete lines: together with what is buffered, they go out now.
Result<> ConsoleStream::write_lines(std::string_view lines) {
    if (m_length == 0) return write_direct(lines);
    VORLAX_TRY(write_buffered(lines));
    return flush_buffer();
}

Result<> ConsoleStream::write_buffered(std::string_view text) {
    if (text.size() > BUFFER_CAPACITY - m_length) {
        VORLAX_TRY(flush_buffer());
    }
    if (text.size() >= BUFFER_CAPACITY) return write_direct(text);  // no gain in copying it first
    if (text.empty()) return {};  // an empty string's data pointer may be null
    std::memcpy(m_buffer + m_length, text.data(), text.size());
    m_length += text.size();
    return {};
}

// Called with an empty buffer, so every byte of `text` is the current call's.
Result<> ConsoleStream::write_direct(std::string_view text) {
    size_t written;
    Result<> sent = write_all(m_fd, text.data(), text.size(), written, WROTE_NOTHING_DIRECT);
    if (written > 0) m_call_line_open = text[written - 1] != '\n';
    if (!sent) drop_call_text();
    return sent;
}

Result<> ConsoleStream::flush_buffer() {
    size_t written;
    Result<> sent = write_all(m_fd, m_buffer, m_length, written, WROTE_NOTHING_BUFFERED);
    sent_from_buffer(written);
    if (!sent) drop_call_text();
    return sent;
}

void ConsoleStream::sent_from_buffer(size_t count) {
    if (count == 0) return;
    // Bytes past the kept ones are the current call's; once they go, nothing older is left.
    m_call_line_open = count > m_kept && m_buffer[count - 1] != '\n';
    m_kept -= std::min(count, m_kept);
    std::memmove(m_buffer, m_buffer + count, m_length - count);
    m_length -= count;
}

void ConsoleStream::drop_call_text() {
    m_length = m_kept;
    if (m_call_line_open) {
        // The call's bytes went out, so everything older went before them: the buffer is empty.
        m_buffer[0] = '\n';
        m_length = m_kept = 1;
        m_call_line_open = false;
    }
}

std::string& ConsoleStream::render_text() {
    constexpr size_t KEPT_CAPACITY = 64 * 1024;  // a larger text is not kept after its call
    if (m_render_text == nullptr) m_render_text = new std::string;
    if (m_render_text->capacity() > KEPT_CAPACITY) *m_render_text = std::string();
    m_render_text->clear();
    return *m_render_text;
}

void ConsoleStream::free_render_text() {
    delete m_render_text;
    m_render_text = nullptr;
}

// ---- the library's two streams -------------------------------------------------------------

namespace {

// A stream made in `storage` when the library is loaded (before any call can reach it) and never
// destroyed, so it stays usable whatever other threads still write while the process ends.
class LoadedStream {
public:
    LoadedStream(unsigned char* storage, int fd, ConsoleStream::Buffering buffering)
        : m_stream(new (storage) ConsoleStream(fd, buffering)) {}
    ConsoleStream& get() { return *m_stream; }

private:
    ConsoleStream* m_stream;
};
static_assert(std::is_trivially_destructible_v<LoadedStream>);

alignas(ConsoleStream) unsigned char g_standard_error_storage[sizeof(ConsoleStream)];

LoadedStream g_standard_output(stream_detail::standard_output_storage, 1, ConsoleStream::Buffering::Line);
LoadedStream g_standard_error(g_standard_error_storage, 2, ConsoleStream::Buffering::None);

// When the library is unloaded or the process ends normally, text still waiting in standard
// output's buffer goes out, and each stream gives back its render text. Both happen under the
// stream's lock, taken only if it is free: a thread that holds it is still writing (the process
// may be ending around it), so its text and its render text are left alone rather than waiting
// for a writer that may never finish. The stream itself stays usable: a thread that prints after
// this point makes a new render text, which is then never freed (the process is ending).
void finish_stream(ConsoleStream& stream) {
    std::unique_lock lock(stream.lock(), std::try_to_lock);
    if (!lock.owns_lock()) return;
    stream.begin_call();  // a failure here drops nothing that was written before
    (void)stream.flush();
    stream.free_render_text();
}

__attribute__((destructor)) void finish_streams_at_unload() {
    finish_stream(g_standard_output.get());
    finish_stream(g_standard_error.get());
}

}  // namespace

alignas(ConsoleStream) unsigned char stream_detail::standard_output_storage[sizeof(ConsoleStream)];

ConsoleStream& standard_error() { return g_standard_error.get(); }

}  // namespace vorlax::io
