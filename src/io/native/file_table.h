// The per-thread table of open files behind the io module's file handles.
//
// A handle is the index of a slot in the table of the thread that opened it; the same number on
// another thread names that thread's slot, if any. A slot goes Free -> (open) Reading or Writing
// -> (close) Closed -> (last hold dropped) Free; a Reading or Writing slot whose last hold is
// dropped becomes Free directly. A slot counts the VM's holds of its handle (`holds`), a count of
// its own that has nothing to do with the reference counts of values. The table is created on a thread's first use and destroyed when
// the thread ends, writing out every Writing slot's buffer and closing every descriptor.
// The open files behind the io module's file handles.
//
// Each open file is a FileSlot in the runtime's handle table of the thread that opened it (the
// module kit's handle registry, vorlax/module/runtime.hpp): a handle is the number of its slot there,
// and the same number on another thread names that thread's file, if any. A file goes (open)
// Reading or Writing -> (close) Closed -> (last reference given back) gone; a Reading or Writing
// file whose last reference goes is written out and closed then. A Writing file's buffer is written
// out each time a reference is given back (errors ignored). When the thread ends, every file it
// still holds is written out and closed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "io/native/file_stream.h"
#include "runtime/support/result.h"

namespace vorlax::io {

enum class SlotState : uint8_t {
    Reading = 0,
    Writing = 1,
    Closed = 2,
};

struct FileSlot {
    SlotState state;
    FileStream stream;    // holds a descriptor exactly while Reading or Writing
    std::string path;     // exactly as passed to open
    char mode;            // 'r', 'w' or 'a'
    std::string scratch;  // where readline gathers a line that spans buffer refills

    std::string_view mode_text() const { return {&mode, 1}; }
};

// Why a file could not be opened: the failure, and the error class its message names.
// Opens `path` for `mode` ('r', 'w' or 'a'): close-on-exec, new files with 0666 less the
// process's file-creation mask, and "r" refusing a directory. A failure is the call's message,
// "<class>: <failure text>: '<path>'": a failure to open for reading is a FileNotFoundError
// (IsADirectoryError for a directory), one for writing an IOError.
Result<FileStream> open_file(std::string_view path, char mode);

// A reference of a file's handle is given back and others remain: a Writing file's buffer is
// written out (errors ignored). The handle table's `released` of the file type.
void file_released(void* slot) noexcept;
// The last reference went, or the thread ended: the buffer is written out (errors ignored), the
// file closed and the slot freed. The handle table's `destroy` of the file type.
void file_destroyed(void* slot) noexcept;

// Writes out a Writing file's buffer, closes the descriptor and marks the file Closed, also when
// writing out fails; returns that failure, or else the failure of close(2) itself. A Closed file
// stays as it is.
Result<> close_file(FileSlot& slot);

}  // namespace vorlax::io
