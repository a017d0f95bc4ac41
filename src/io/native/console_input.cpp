#include "io/native/console_input.h"

#include <unistd.h>

#include <cerrno>

#include "runtime/support/utf8.h"

namespace vorlax::io {

std::string_view strip_line_ending(std::string_view text) {
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    return text;
}

Result<std::optional<std::string>> read_console_line(int fd) {
    std::string bytes;
    for (;;) {
        char byte;
        ssize_t n = ::read(fd, &byte, 1);
        if (n < 0) return fail(Failure::os(errno));  // interrupted reads are failures too
        if (n == 0) break;
        bytes.push_back(byte);
        if (byte == '\n') break;
    }
    if (bytes.empty()) return std::optional<std::string>();
    // Decoding first cannot disturb the line ending: "\r" and "\n" are never part of an
    // ill-formed sequence, so they survive decoding unchanged at the end.
    std::string line = decode_utf8_lossy(bytes);
    line.resize(strip_line_ending(line).size());
    return std::optional<std::string>(std::move(line));
}

}  // namespace vorlax::io
