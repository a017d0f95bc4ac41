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

// ---- the files in the handle table --------------------------------------------------------------

void file_released(void* object) noexcept {
    auto* slot = static_cast<FileSlot*>(object);
    if (slot->state == SlotState::Writing) (void)slot->stream.write_out();
}

void file_destroyed(void* object) noexcept {
    auto* slot = static_cast<FileSlot*>(object);
    if (slot->state == SlotState::Writing) (void)slot->stream.write_out();
    (void)slot->stream.close();  // a release and a thread's end answer nothing
    delete slot;
}

Result<> close_file(FileSlot& slot) {
    if (slot.state == SlotState::Closed) return {};
    Result<> status;
    if (slot.state == SlotState::Writing) status = slot.stream.write_out();
    Result<> closed = slot.stream.close();  // a Reading slot's unread buffered bytes go with it
    slot.state = SlotState::Closed;
    if (!status) return status;  // the first failure is the one to report
    return closed;
}

}  // namespace vorlax::io
