#include "io/native/file_table.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "runtime/support/fatal.h"

namespace vorlax::io {

namespace {

constexpr mode_t NEW_FILE_PERMISSIONS = 0666;  // reduced by the umask by the system

int open_flags(char mode) {
    switch (mode) {
    case 'w': return O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
    case 'a': return O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;
    default: return O_RDONLY | O_CLOEXEC;
    }
}

// A process that starts with descriptor 0, 1 or 2 closed would get a file there, and the console
// (io's own print writes to descriptor 1) would then write into that file. So such a descriptor is
// moved above the three, still closed on exec. Answers the descriptor to use.
Result<int> above_standard_descriptors(int fd) {
    if (fd > STDERR_FILENO) return fd;
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    int saved = errno;  // close may change it
    ::close(fd);
    if (moved < 0) return fail(Failure::os(saved));
    return moved;
}

Result<int> open_descriptor(std::string_view path, char mode) {
    if (path.find('\0') != std::string_view::npos) return fail(NUL_IN_PATH);
    std::string name(path);  // the NUL-terminated form
    for (;;) {
        int fd = ::open(name.c_str(), open_flags(mode), NEW_FILE_PERMISSIONS);
        if (fd >= 0) return above_standard_descriptors(fd);
        if (errno != EINTR) return fail(Failure::os(errno));
    }
}

bool is_directory(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);  // a failing fstat lets the open stand
}

}  // namespace

namespace {

// The message of a failed open of `path`: "<class>: <failure text>: '<path>'".
Failure open_failure(const char* error_class, const Failure& cause, std::string_view path) {
    std::string message = error_class;
    message += ": ";
    message += failure_text(cause);
    message += ": '";
    message += path;
    message += '\'';
    return Failure::composed(message);
}

}  // namespace

Result<FileStream> open_file(std::string_view path, char mode) {
    Result<int> fd = open_descriptor(path, mode);
    if (!fd) return fail(open_failure(mode == 'r' ? "FileNotFoundError" : "IOError", fd.error(), path));
    if (mode == 'r' && is_directory(*fd)) {
        ::close(*fd);
        return fail(open_failure("IsADirectoryError", Failure::described("Is a directory"), path));
    }
    return FileStream(*fd);
}

// ---- FileTable ---------------------------------------------------------------------------------

FileTable::~FileTable() {
    for (FileSlot& slot : m_slots) {
        if (slot.state == SlotState::Writing) (void)slot.stream.write_out();
        (void)slot.stream.close();  // the thread's end: nobody to report to
    }
}

uint64_t FileTable::insert(FileStream stream, std::string path, char mode) {
    size_t index = 0;
    while (index < m_slots.size() && m_slots[index].state != SlotState::Free) ++index;
    if (index == m_slots.size()) m_slots.emplace_back();
    FileSlot& slot = m_slots[index];
    slot.state = mode == 'r' ? SlotState::Reading : SlotState::Writing;
    slot.stream = std::move(stream);
    slot.path = std::move(path);
    slot.mode = mode;
    slot.holds = 1;
    return index;
}

FileSlot* FileTable::find(uint64_t handle) {
    if (handle >= m_slots.size()) return nullptr;
    FileSlot& slot = m_slots[handle];
    return slot.state == SlotState::Free ? nullptr : &slot;
}

void FileTable::add_hold(FileSlot& slot) {
    if (slot.holds == UINT32_MAX) fatal("file handle reference count overflow");
    ++slot.holds;
}

void FileTable::drop_hold(uint64_t handle) {
    FileSlot* slot = find(handle);
    if (!slot) return;
    if (slot->state == SlotState::Writing) (void)slot->stream.write_out();
    if (slot->holds > 1) {
        --slot->holds;
        return;
    }
    if (slot->state == SlotState::Writing) (void)slot->stream.write_out();  // once more before closing
    (void)slot->stream.close();  // a release answers nothing
    slot->path = std::string();
    slot->mode = 0;
    slot->holds = 0;
    slot->state = SlotState::Free;
}

Result<> FileTable::close(FileSlot& slot) {
    if (slot.state == SlotState::Closed) return {};
    Result<> status;
    if (slot.state == SlotState::Writing) status = slot.stream.write_out();
    Result<> closed = slot.stream.close();  // a Reading slot's unread buffered bytes go with it
    slot.state = SlotState::Closed;
    if (!status) return status;  // the first failure is the one to report
    return closed;
}

// ---- the calling thread's table ----------------------------------------------------------------

namespace {

enum class TableState : uint8_t { Unmade, Alive, Destroyed };

// Where the thread's table is in its life, and the table while it is alive; both trivially
// destructible, so they stay readable during the thread's remaining exit actions. The pointer is
// what every call reads: one thread-local load on the way to the table.
thread_local TableState t_table_state = TableState::Unmade;
thread_local FileTable* t_table = nullptr;

struct ThreadFileTable {
    FileTable table;
    ThreadFileTable() {
        t_table_state = TableState::Alive;
        t_table = &table;
    }
    ~ThreadFileTable() {  // runs before the table's own destructor
        t_table = nullptr;
        t_table_state = TableState::Destroyed;
    }
};

[[gnu::noinline, gnu::cold]] FileTable& make_thread_file_table() {
    if (t_table_state == TableState::Destroyed) fatal("io file table used after its thread's exit actions ran");
    thread_local ThreadFileTable holder;
    return holder.table;
}

}  // namespace

FileTable& thread_file_table() {
    if (FileTable* table = t_table) [[likely]] return *table;
    return make_thread_file_table();
}

void drop_hold_in_thread_table(uint64_t handle) {
    // Without a live table there is no handle to give back: either none was ever opened on this
    // thread, or the thread's exit actions already wrote out and closed every file (a host's own
    // thread-exit action may release after that). Either way it is the release of a handle that
    // does not exist, which is ignored.
    if (t_table_state != TableState::Alive) return;
    thread_file_table().drop_hold(handle);
}

}  // namespace vorlax::io
