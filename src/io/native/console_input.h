// Reading one line of standard input for the io module's `input`.
#pragma once

#include <string>
#include <string_view>

namespace vorlax::io {

enum class InputOutcome : unsigned char {
    Line,         // a line was read (it may be empty, or lack its newline at the end of input)
    EndOfInput,   // the input ended before any byte
    ReadFailed,   // a read request failed (an interrupted one too); the bytes read so far are dropped
};

// Reads from `fd` one byte per read request, without any buffer, up to and including the first
// newline or to the end of input, so nothing after the newline is taken from the descriptor. On
// `Line`, `line` holds the text: ill-formed UTF-8 replaced by U+FFFD and the line ending removed.
InputOutcome read_console_line(int fd, std::string& line);

// Removes at most one "\n" and then at most one "\r" from the end of `text`.
std::string_view strip_line_ending(std::string_view text);

}  // namespace vorlax::io
