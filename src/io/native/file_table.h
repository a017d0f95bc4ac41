// The per-thread table of open files behind the io module's file handles.
//
// A handle is the index of a slot in the table of the thread that opened it; the same number on
// another thread names that thread's slot, if any. A slot goes Free -> (open) Reading or Writing
// -> (close) Closed -> (last hold dropped) Free; a Reading or Writing slot whose last hold is
// dropped becomes Free directly. A slot counts the VM's holds of its handle (`holds`), a count of
// its own that has nothing to do with the reference counts of values. The table is created on a thread's first use and destroyed when
// the thread ends, writing out every Writing slot's buffer and closing every descriptor.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "io/native/file_stream.h"
#include "runtime/support/result.h"

namespace vorlax::io {

enum class SlotState : uint8_t {
    Reading = 0,
    Writing = 1,
    Closed = 2,
    Free = 3,
};

struct FileSlot {
    SlotState state = SlotState::Free;
    FileStream stream;   // holds a descriptor exactly while Reading or Writing
    std::string path;    // exactly as passed to open; kept while Closed, empty while Free
    char mode = 0;       // 'r', 'w' or 'a'; kept while Closed, 0 while Free
    uint32_t holds = 0;  // holds of the handle by the VM (its own count, not a value's); at least 1 unless Free

    std::string_view mode_text() const { return {&mode, 1}; }
};

// Why a file could not be opened: the failure, and the error class its message names.
// Opens `path` for `mode` ('r', 'w' or 'a'): close-on-exec, new files with 0666 less the
// process's file-creation mask, and "r" refusing a directory. A failure is the call's message,
// "<class>: <failure text>: '<path>'": a failure to open for reading is a FileNotFoundError
// (IsADirectoryError for a directory), one for writing an IOError.
Result<FileStream> open_file(std::string_view path, char mode);

class FileTable {
public:
    FileTable() = default;
    FileTable(const FileTable&) = delete;
    FileTable& operator=(const FileTable&) = delete;
    // Writes out every Writing slot's buffer (errors ignored) and closes every descriptor.
    ~FileTable();

    // Puts a newly opened stream into the lowest-numbered Free slot, or a new one at the end,
    // with one hold; returns its handle.
    uint64_t insert(FileStream stream, std::string path, char mode);

    // The slot of `handle`, or null when the handle is beyond the end or names a Free slot. The
    // pointer is valid until the next insert.
    FileSlot* find(uint64_t handle);

    // One more hold of a slot that is not Free; aborts when the count would overflow.
    static void add_hold(FileSlot& slot);

    // Gives back one hold: a Writing slot's buffer is written out on every drop (errors ignored);
    // the last hold closes the file and frees the slot. Unknown and Free handles are ignored.
    void drop_hold(uint64_t handle);

    // Writes out a Writing slot's buffer, closes the descriptor and marks the slot Closed, also
    // when writing out fails; returns that failure, or else the failure of close(2) itself. A
    // Closed slot stays as it is.
    static Result<> close(FileSlot& slot);

    // Where readline gathers a line that spans buffer refills; shared by the thread's slots.
    std::string& line_scratch() { return m_line_scratch; }

private:
    std::vector<FileSlot> m_slots;
    std::string m_line_scratch;
};

// The calling thread's table, created on first use. Aborts when called after the thread's exit
// actions have destroyed it.
FileTable& thread_file_table();

// Gives back one hold of `handle` in the calling thread's table. Unlike every other use, a
// drop on a thread whose table is gone (or was never made) is no error: it is ignored.
void drop_hold_in_thread_table(uint64_t handle);

}  // namespace vorlax::io
