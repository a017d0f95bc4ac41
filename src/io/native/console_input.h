// Reading one line of standard input for the io module's `input`.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "runtime/support/result.h"

namespace vorlax::io {

// Reads from `fd` one byte per read request, without any buffer, up to and including the first
// newline or to the end of input, so nothing after the newline is taken from the descriptor. The
// line's text (ill-formed UTF-8 replaced by U+FFFD and the line ending removed; it may be empty, or
// lack its newline at the end of input), or none when the input ended before any byte; a failed
// read request (an interrupted one too) is the failure, and the bytes read so far are dropped.
Result<std::optional<std::string>> read_console_line(int fd);

// Removes at most one "\n" and then at most one "\r" from the end of `text`.
std::string_view strip_line_ending(std::string_view text);

}  // namespace vorlax::io
