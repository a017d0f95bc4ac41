// Code of a test run in a child process, for tests/cpp and tests/host_capi alike.
//
// run_in_child: a forked child with standard streams chosen by the test (pipes, /dev/null,
// /dev/full, closed), running steps one at a time while the parent records what reached each
// descriptor after every step. So a test sees which bytes went out and when, not only what a
// function returned. answer_in_child is its one-step form.
// run_command: a shell command, its standard output and its exit status.
//
// Every wait on a child has a time limit: a child that has not done its part by then is killed
// and the test fails, saying what the child was doing; the test goes on at once.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vorlax::test {

using namespace std::chrono_literals;

// Far beyond what a child of these tests needs, also under the sanitizers, and far below CTest's
// limit for the whole test.
inline constexpr std::chrono::milliseconds CHILD_TIME_LIMIT = 60s;

enum class Descriptor { Pipe, DevNull, DevFull, Closed };

struct ChildStreams {
    Descriptor in = Descriptor::Pipe;
    Descriptor out = Descriptor::Pipe;
    Descriptor err = Descriptor::Pipe;
    std::string input = {};         // written to the stdin pipe, which is then closed
    bool input_stays_open = false;  // keep the stdin pipe open (no end of input after `input`)
    std::chrono::milliseconds time_limit = CHILD_TIME_LIMIT;  // for the whole run, from the fork to the exit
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
    int exit_status = -1;     // the exit status, or 128 + the signal that ended the child
    int signal = 0;           // the signal that ended the child, 0 when it exited
    bool timed_out = false;   // killed at the time limit (the test has failed already)
};

enum class ChildEnd { QuickExit, NormalExit };  // _exit, or exit() which runs the exit actions

namespace detail {

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline` for poll(), at least 0.
inline int milliseconds_left(Clock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : left > INT32_MAX ? INT32_MAX : static_cast<int>(left);
}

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

// Everything readable now from a non-blocking pipe; false once its writers have all gone.
inline bool drain(int fd, std::string& into) {
    if (fd < 0) return false;
    char chunk[4096];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            into.append(chunk, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0;  // 0: end of file; EAGAIN: open, nothing more yet
    }
}

// The child's stdin pipe, fed without blocking while the parent waits for other things: input
// longer than a pipe holds goes in as the child reads it.
struct Feed {
    int fd = -1;
    std::string pending;
    bool close_when_done = true;

    bool wants_room() const { return fd >= 0 && !pending.empty(); }
    void close_if_done() {
        if (fd >= 0 && pending.empty() && close_when_done) {
            ::close(fd);
            fd = -1;
        }
    }
    void write_some() {
        ssize_t n = ::write(fd, pending.data(), pending.size());
        if (n > 0) pending.erase(0, static_cast<size_t>(n));
        if (n < 0 && errno != EAGAIN && errno != EINTR) pending.clear();  // the child has closed its end
        close_if_done();
    }
};

enum class Wait { Ready, Gone, TimedOut };

// Waits until `report` is readable (Ready) or at end of file (-1 for none: until both output pipes
// are), taking in whatever the output pipes deliver and feeding the input meanwhile.
inline Wait await_report(int report, int out_fd, int err_fd, std::string& out, std::string& err, Feed& feed,
                         Clock::time_point deadline) {
    for (;;) {
        if (report < 0 && out_fd < 0 && err_fd < 0) return Wait::Gone;
        pollfd fds[4] = {{report, POLLIN, 0}, {out_fd, POLLIN, 0}, {err_fd, POLLIN, 0},
                         {feed.wants_room() ? feed.fd : -1, POLLOUT, 0}};
        int ready = poll(fds, 4, milliseconds_left(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return Wait::Gone;
        if (ready == 0) return Wait::TimedOut;
        if (fds[1].revents != 0 && !drain(out_fd, out)) out_fd = -1;
        if (fds[2].revents != 0 && !drain(err_fd, err)) err_fd = -1;
        if (fds[3].revents != 0) feed.write_some();
        if (fds[0].revents != 0) return Wait::Ready;
    }
}

// The wait status of `pid` once it has ended, or nothing when it is still running at `deadline`.
inline std::optional<int> reap_by(pid_t pid, Clock::time_point deadline) {
    for (auto pause = 100us;; pause = std::min<std::chrono::microseconds>(pause * 2, 10ms)) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return status;
        if (done < 0 && errno != EINTR) return 0;  // reaped already (SIGCHLD ignored): nothing to wait for
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(pause);
    }
}

// Ends `pid` (and its process group, when it leads one) with SIGKILL and reaps it.
inline int kill_and_reap(pid_t pid) {
    if (getpgid(pid) == pid) ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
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

// The wait status of child `pid` once it has ended. A child still running after `limit` is killed
// (with its process group, when it leads one), the test fails naming `what`, and the status of the
// killed child is answered.
inline int wait_for_exit(pid_t pid, std::chrono::milliseconds limit, const std::string& what) {
    if (std::optional<int> status = detail::reap_by(pid, detail::Clock::now() + limit)) return *status;
    ADD_FAILURE() << what << ": the child process had not ended after " << limit.count() << " ms and was killed";
    return detail::kill_and_reap(pid);
}

using Step = std::function<std::string()>;

// Runs `steps` in a forked child. After each step the child reports the step's result and waits;
// the parent then takes whatever the child's stdout and stderr pipes hold, and lets it go on.
inline ChildRun run_in_child(const ChildStreams& streams, const std::vector<Step>& steps,
                             ChildEnd end = ChildEnd::QuickExit) {
    const detail::Clock::time_point deadline = detail::Clock::now() + streams.time_limit;
    int in[2], out[2], err[2], report[2], go[2];
    if (pipe(in) || pipe2(out, O_NONBLOCK) || pipe2(err, O_NONBLOCK) || pipe(report) || pipe(go)) std::abort();
    std::fflush(nullptr);  // nothing buffered in the parent's stdio is written twice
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
    detail::Feed feed;
    if (streams.in == Descriptor::Pipe) {
        fcntl(in[1], F_SETFL, O_NONBLOCK);
        feed = {in[1], streams.input, !streams.input_stays_open};
        if (feed.wants_room()) {
            feed.write_some();  // what fits goes in now, before the first step runs; the rest as the child reads
        } else {
            feed.close_if_done();
        }
    } else {
        close(in[1]);
    }
    int out_fd = streams.out == Descriptor::Pipe ? out[0] : -1;
    int err_fd = streams.err == Descriptor::Pipe ? err[0] : -1;

    ChildRun run;
    std::string out_pending, err_pending;  // arrived while the current step runs
    for (size_t i = 0; i < steps.size() && !run.timed_out; ++i) {
        // Keep reading both pipes while the step runs, so a step that writes more than a pipe
        // holds is not stopped; the report comes once the step has returned.
        detail::Wait waited = detail::await_report(report[0], out_fd, err_fd, out_pending, err_pending, feed, deadline);
        if (waited == detail::Wait::TimedOut) {
            ADD_FAILURE() << "the child process was still in step " << i + 1 << " of " << steps.size() << " after "
                          << streams.time_limit.count() << " ms and was killed; its output so far: stdout "
                          << ::testing::PrintToString(out_pending) << ", stderr "
                          << ::testing::PrintToString(err_pending);
            run.timed_out = true;
            break;
        }
        if (waited != detail::Wait::Ready) break;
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
    close(report[0]);
    run.out_at_exit = std::move(out_pending);  // what a step wrote before it stopped short
    run.err_at_exit = std::move(err_pending);
    if (!run.timed_out) {
        // The child ends now: the pipes reach end of file once it and anything it started are gone.
        detail::Wait waited = detail::await_report(-1, out_fd, err_fd, run.out_at_exit, run.err_at_exit, feed, deadline);
        if (waited == detail::Wait::TimedOut) {
            ADD_FAILURE() << "the child process had not ended " << streams.time_limit.count()
                          << " ms after it started, with " << run.steps.size() << " of " << steps.size()
                          << " steps done; it was killed";
            run.timed_out = true;
        }
    }
    std::optional<int> status = run.timed_out ? std::nullopt : detail::reap_by(pid, deadline);
    if (!status && !run.timed_out) {
        ADD_FAILURE() << "the child process closed its output but had not ended after " << streams.time_limit.count()
                      << " ms; it was killed";
        run.timed_out = true;
    }
    if (!status) status = detail::kill_and_reap(pid);
    run.signal = WIFSIGNALED(*status) ? WTERMSIG(*status) : 0;
    run.exit_status = WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + run.signal;
    if (feed.fd >= 0) close(feed.fd);
    for (int fd : {out[0], err[0]}) close(fd);
    return run;
}

// How a child that did not finish its steps ended, as a text for a test's expectation:
// "crashed: <signal>" or "exited with <status>", with what it wrote to standard error.
inline std::string how_it_ended(const ChildRun& run) {
    std::string text = run.timed_out ? "killed at the time limit"
                       : run.signal != 0 ? "crashed: " + std::string(strsignal(run.signal))
                                         : "exited with " + std::to_string(run.exit_status);
    std::string err;
    for (const StepRecord& step : run.steps) err += step.err;
    err += run.err_at_exit;
    return err.empty() ? text : text + "; stderr: " + err;
}

// Runs `body` in a forked child (its standard streams pipes, no input) and answers the text it
// returned, or how the child ended when it did not return it and exit with status 0.
inline std::string answer_in_child(const Step& body, std::chrono::milliseconds limit = CHILD_TIME_LIMIT) {
    ChildStreams streams;
    streams.time_limit = limit;
    ChildRun run = run_in_child(streams, {body});
    if (run.steps.size() != 1 || run.exit_status != 0) return how_it_ended(run);
    return run.steps[0].result;
}

// Standard output of a shell command and its exit status (-1 when a signal ended it).
struct CommandResult {
    std::string output;
    int status = -1;
};

// Runs `command` with /bin/sh, its standard input /dev/null, its standard error the test's own.
// A command still running after `limit` is killed with everything it started, and the test fails.
inline CommandResult run_command(const std::string& command, std::chrono::milliseconds limit = CHILD_TIME_LIMIT) {
    const detail::Clock::time_point deadline = detail::Clock::now() + limit;
    CommandResult result;
    int out[2];
    if (pipe2(out, O_CLOEXEC | O_NONBLOCK) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return result;
    }
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        close(out[0]);
        close(out[1]);
        return result;
    }
    if (pid == 0) {
        setpgid(0, 0);  // a group of its own, so that a kill reaches what the shell started
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(out[1], 1);
        fcntl(1, F_SETFL, fcntl(1, F_GETFL) & ~O_NONBLOCK);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    setpgid(pid, pid);  // also here, so that the group exists whichever of the two runs first
    close(out[1]);
    detail::Feed no_input;
    std::string ignored;
    if (detail::await_report(-1, out[0], -1, result.output, ignored, no_input, deadline) == detail::Wait::TimedOut) {
        ADD_FAILURE() << "`" << command << "` was still running after " << limit.count()
                      << " ms and was killed; its output so far: " << ::testing::PrintToString(result.output);
        detail::kill_and_reap(pid);
        close(out[0]);
        return result;
    }
    close(out[0]);
    int status = wait_for_exit(pid, std::chrono::ceil<std::chrono::milliseconds>(deadline - detail::Clock::now()),
                               "`" + command + "`");
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace vorlax::test
