// A child process with standard streams chosen by the test (pipes, /dev/null, /dev/full, closed),
// running steps one at a time while the parent records what reached each descriptor after every
// step. So a test sees which bytes went out and when, not only what a function returned.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vorlax::test {

enum class Descriptor { Pipe, DevNull, DevFull, Closed };

struct ChildStreams {
    Descriptor in = Descriptor::Pipe;
    Descriptor out = Descriptor::Pipe;
    Descriptor err = Descriptor::Pipe;
    std::string input = {};      // written to the stdin pipe, which is then closed
    bool input_stays_open = false;  // keep the stdin pipe open (no end of input after `input`)
};

// What one step returned and what reached standard output and standard error by its end.
struct StepRecord {
    std::string result;
    std::string out;
    std::string err;
};

struct ChildRun {
    std::vector<StepRecord> steps;
    std::string out_at_exit;  // what arrived after the last step, while the child ended
    std::string err_at_exit;
    int exit_status = -1;
};

enum class ChildEnd { QuickExit, NormalExit };  // _exit, or exit() which runs the exit actions

namespace detail {

inline void write_exactly(int fd, const void* data, size_t size) {
    auto* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) std::_Exit(120);
        p += n;
        size -= static_cast<size_t>(n);
    }
}

inline bool read_exactly(int fd, void* data, size_t size) {
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Everything readable now from a non-blocking pipe.
inline void drain(int fd, std::string& into) {
    if (fd < 0) return;
    char chunk[4096];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            into.append(chunk, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return;
    }
}

// Reads to end of file.
inline void drain_to_end(int fd, std::string& into) {
    if (fd < 0) return;
    int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    drain(fd, into);  // blocking now, so it stops only at end of file
}

// Waits until `report` is readable, taking in whatever the output pipes deliver meanwhile.
inline bool await_report(int report, int out_fd, int err_fd, std::string& out, std::string& err) {
    for (;;) {
        pollfd fds[3] = {{report, POLLIN, 0}, {out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
        int ready = poll(fds, 3, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return false;
        if (fds[1].revents != 0) drain(out_fd, out);
        if (fds[2].revents != 0) drain(err_fd, err);
        if (fds[0].revents != 0) return true;
    }
}

inline void place(Descriptor how, int target, int pipe_end) {
    switch (how) {
    case Descriptor::Pipe:
        dup2(pipe_end, target);
        break;
    case Descriptor::DevNull:
    case Descriptor::DevFull: {
        int fd = open(how == Descriptor::DevNull ? "/dev/null" : "/dev/full", target == 0 ? O_RDONLY : O_WRONLY);
        dup2(fd, target);
        close(fd);
        break;
    }
    case Descriptor::Closed:
        close(target);
        break;
    }
}

}  // namespace detail

using Step = std::function<std::string()>;

// Runs `steps` in a forked child. After each step the child reports the step's result and waits;
// the parent then takes whatever the child's stdout and stderr pipes hold, and lets it go on.
inline ChildRun run_in_child(const ChildStreams& streams, const std::vector<Step>& steps,
                             ChildEnd end = ChildEnd::QuickExit) {
    int in[2], out[2], err[2], report[2], go[2];
    if (pipe(in) || pipe2(out, O_NONBLOCK) || pipe2(err, O_NONBLOCK) || pipe(report) || pipe(go)) std::abort();
    pid_t pid = fork();
    if (pid < 0) std::abort();
    if (pid == 0) {
        detail::place(streams.in, 0, in[0]);
        detail::place(streams.out, 1, out[1]);
        detail::place(streams.err, 2, err[1]);
        // The child's own stdout pipe end must block, like a real standard output.
        if (streams.out == Descriptor::Pipe) fcntl(1, F_SETFL, fcntl(1, F_GETFL) & ~O_NONBLOCK);
        if (streams.err == Descriptor::Pipe) fcntl(2, F_SETFL, fcntl(2, F_GETFL) & ~O_NONBLOCK);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1], report[0], go[1]}) close(fd);
        for (const Step& step : steps) {
            std::string result = step();
            uint64_t size = result.size();
            detail::write_exactly(report[1], &size, sizeof size);
            detail::write_exactly(report[1], result.data(), result.size());
            char token;
            if (!detail::read_exactly(go[0], &token, 1)) std::_Exit(121);
        }
        if (end == ChildEnd::NormalExit) std::exit(0);
        std::_Exit(0);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    close(report[1]);
    close(go[0]);
    if (streams.in == Descriptor::Pipe && !streams.input.empty())
        detail::write_exactly(in[1], streams.input.data(), streams.input.size());
    if (!streams.input_stays_open) close(in[1]);
    int out_fd = streams.out == Descriptor::Pipe ? out[0] : -1;
    int err_fd = streams.err == Descriptor::Pipe ? err[0] : -1;

    ChildRun run;
    std::string out_pending, err_pending;  // arrived while the current step runs
    for (size_t i = 0; i < steps.size(); ++i) {
        // Keep reading both pipes while the step runs, so a step that writes more than a pipe
        // holds is not stopped; the report comes once the step has returned.
        if (!detail::await_report(report[0], out_fd, err_fd, out_pending, err_pending)) break;
        StepRecord record;
        uint64_t size;
        if (!detail::read_exactly(report[0], &size, sizeof size)) break;
        record.result.resize(size);
        if (!detail::read_exactly(report[0], record.result.data(), size)) break;
        // The step's writes finished before its report, so they are all in the pipes now.
        detail::drain(out_fd, out_pending);
        detail::drain(err_fd, err_pending);
        record.out = std::exchange(out_pending, {});
        record.err = std::exchange(err_pending, {});
        run.steps.push_back(std::move(record));
        char token = 'g';
        detail::write_exactly(go[1], &token, 1);
    }
    close(go[1]);
    detail::drain_to_end(out_fd, run.out_at_exit);
    detail::drain_to_end(err_fd, run.err_at_exit);
    int status = 0;
    waitpid(pid, &status, 0);
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (streams.input_stays_open) close(in[1]);
    for (int fd : {out[0], err[0], report[0]}) close(fd);
    return run;
}

}  // namespace vorlax::test
