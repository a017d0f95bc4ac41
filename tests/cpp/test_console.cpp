// The io console functions through the built library, in child processes whose standard streams
// are pipes, /dev/null, /dev/full or closed: print, write, writeln, eprint and input, with what
// reaches each descriptor after every call.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/lib/plugin_host.h"
#include "host/lib/values.h"
#include "runtime/collections/dict.h"
#include "runtime/object/heap.h"
#include "host_results.h"
#include "support/child_process.h"

namespace vorlax {
namespace {

using test::ChildEnd;
using test::ChildStreams;
using test::Descriptor;
using test::run_in_child;
using test::Step;

// A copy of the io library under a name of its own: each child loads it fresh, so no state of the
// test process (which may have used the original) reaches the child.
std::string g_library_copy;

class Console : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vorlax-console-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        s_directory = pattern;
        g_library_copy = pattern + "/" + std::filesystem::path(VORLAX_IO_LIBRARY).filename().string();
        std::filesystem::copy_file(VORLAX_IO_LIBRARY, g_library_copy);
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(s_directory); }
    static inline std::string s_directory;
};

// ---- what runs in the child ---------------------------------------------------------------------

const host::Plugin& child_io() {
    static host::Plugin* plugin = [] {
        auto opened = host::Plugin::open(g_library_copy);
        if (!opened) std::_Exit(122);
        return std::move(opened).value().release();
    }();
    return *plugin;
}

OwnedValue str(std::string_view text) { return host::make_str(text); }

// A keyword argument of a test's call: its value is owned by the call (or an immediate).
struct Keyword {
    std::string name;
    host::Part value;
};

// The outcome as one text: "None", "str:<text>" or "error:<message>". The arguments are the
// call's own and are released once it returns.
std::string io_call(const char* function, std::initializer_list<host::Part> arg_parts = {},
                    std::initializer_list<Keyword> keyword_parts = {}) {
    std::vector<OwnedValue> owners;
    std::vector<Value> args;
    for (const host::Part& part : arg_parts) args.push_back(owners.emplace_back(part.take()).get());
    std::vector<host::KeywordArg> keywords;
    for (const Keyword& keyword : keyword_parts) {
        keywords.push_back({keyword.name, owners.emplace_back(keyword.value.take()).get()});
    }
    Result<OwnedValue> outcome = child_io().call(function, args, keywords);
    if (!outcome.ok()) return "error:" + message_of(outcome);
    Value result = value_of(outcome);
    return result == Value::nil()        ? "None"
           : result.is(ValueKind::Str) ? "str:" + std::string(text_view(result.body_as<StrBody>()->text))
                                       : "unexpected value";
}

// A step that reads one byte straight from standard input.
Step read_one_byte() {
    return [] {
        char byte;
        ssize_t n = ::read(0, &byte, 1);
        return n == 1 ? std::string(1, byte) : "read " + std::to_string(n);
    };
}

struct Expected {
    std::string result;
    std::string out;
    std::string err = {};
};

// Runs the steps in one child and checks each step's result and what it sent to each stream.
void expect_steps(const ChildStreams& streams, const std::vector<std::pair<Step, Expected>>& cases) {
    std::vector<Step> steps;
    for (const auto& c : cases) steps.push_back(c.first);
    test::ChildRun run = run_in_child(streams, steps);
    ASSERT_EQ(run.steps.size(), cases.size()) << "the child stopped early: " << test::how_it_ended(run);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        EXPECT_EQ(run.steps[i].result, cases[i].second.result);
        EXPECT_EQ(run.steps[i].out, cases[i].second.out);
        EXPECT_EQ(run.steps[i].err, cases[i].second.err);
    }
    EXPECT_EQ(run.exit_status, 0);
}

Value nan_value() { return Value::from_float(std::nan("")); }

// ---- output -------------------------------------------------------------------------------------

TEST_F(Console, OutputFunctionsWriteTheirDefaults) {
    expect_steps({}, {
        {[] { return io_call("print"); }, {"None", "\n"}},
        {[] { return io_call("print", {Value::integer(1), str("a"), Value::nil()}); }, {"None", "1 a None\n"}},
        {[] { return io_call("writeln", {str("a"), str("b")}); }, {"None", "ab\n"}},
        {[] { return io_call("writeln"); }, {"None", "\n"}},
        {[] { return io_call("write"); }, {"None", ""}},
        // write flushes by default: no newline needed.
        {[] { return io_call("write", {str("x"), Value::integer(-70368744177664)}); }, {"None", "x-70368744177664"}},
        {[] { return io_call("eprint", {str("e"), Value::integer(2)}); }, {"None", "", "e 2\n"}},
        {[] { return io_call("print", {Value::from_float(1.5), host::make_list({Value::integer(1), str("a")}), Value::boolean(true)}); },
         {"None", "1.5 [1, 'a'] True\n"}},
        {[] { return io_call("print", {str("a"), str("b")}, {{"sep", str("")}, {"end", str("|\n")}}); }, {"None", "ab|\n"}},
        // writeln flushes by default: without its newline the text still goes out at once.
        {[] { return io_call("writeln", {str("w")}, {{"end", str("")}}); }, {"None", "w"}},
    });
}

TEST_F(Console, RefusedKeywordsWriteNothing) {
    const std::string file_refused = "error:TypeError: print() file= is not supported by the native io backend";
    expect_steps({}, {
        // Text left in the buffer shows that a refused call adds nothing, not even a flush.
        {[] { return io_call("print", {str("pending")}, {{"end", str("")}}); }, {"None", ""}},
        {[] { return io_call("print", {str("x")}, {{"sep", Value::integer(5)}}); },
         {"error:TypeError: print() sep must be a string", ""}},
        {[] { return io_call("print", {str("x")}, {{"flush", Value::boolean(true)}, {"end", Value::nil()}}); },
         {"error:TypeError: print() end must be a string", ""}},
        {[] { return io_call("print", {str("x")}, {{"file", Value::nil()}}); }, {file_refused, ""}},
        {[] { return io_call("print", {str("x")}, {{"flush", Value::boolean(true)}, {"file", str("f")}}); }, {file_refused, ""}},
        {[] { return io_call("writeln", {str("x")}, {{"sep", str("-")}, {"bogus", Value::integer(1)}, {"file", Value::nil()}}); },
         {"error:TypeError: writeln() got an unexpected keyword argument 'bogus'", ""}},
        {[] { return io_call("write", {str("x")}, {{"end", Value::integer(1)}}); },
         {"error:TypeError: write() end must be a string", ""}},
        {[] { return io_call("eprint", {str("x")}, {{"sep", Value::integer(1)}}); },
         {"error:TypeError: eprint() sep must be a string", "", ""}},
        // eprint's file is a parameter of the native face alone, there only to be refused.
        {[] { return io_call("eprint", {str("x")}, {{"file", Value::nil()}}); },
         {"error:TypeError: eprint() file= is not supported by the native io backend", "", ""}},
        {[] { return io_call("print"); }, {"None", "pending\n"}},
    });
}

TEST_F(Console, RepeatedKeywordsAreAppliedInOrder) {
    expect_steps({}, {
        {[] { return io_call("print", {str("a"), str("b")}, {{"sep", str("-")}, {"sep", str("+")}}); }, {"None", "a+b\n"}},
        // The first flush is overridden by the second: the text stays buffered.
        {[] { return io_call("write", {str("w")}, {{"flush", Value::boolean(true)}, {"flush", Value::integer(0)}}); }, {"None", ""}},
        // A refused value is refused even if a later keyword would replace it.
        {[] { return io_call("print", {str("a")}, {{"end", Value::integer(0)}, {"end", str("")}}); },
         {"error:TypeError: print() end must be a string", ""}},
        {[] { return io_call("write", {}, {{"flush", str("yes")}}); }, {"None", "w"}},
    });
}

TEST_F(Console, FlushFollowsTheTruthTest) {
    auto with_flush = [](const char* text, Value flush) {
        return [=] { return io_call("print", {str(text)}, {{"end", str("")}, {"flush", flush}}); };
    };
    expect_steps({}, {
        {[] { return io_call("print", {str("x")}, {{"end", str("")}}); }, {"None", ""}},
        {with_flush("a", Value::from_float(0.0)), {"None", ""}},
        {with_flush("b", Value::from_float(-0.0)), {"None", ""}},
        {[] { return io_call("print", {str("c")}, {{"end", str("")}, {"flush", host::make_list({})}}); }, {"None", ""}},
        {with_flush("d", Value::nil()), {"None", ""}},
        {[] { return io_call("print", {str("e")}, {{"end", str("")}, {"flush", str("")}}); }, {"None", ""}},
        {[] { return io_call("print", {str("f")}, {{"end", str("")}, {"flush", nan_value()}}); }, {"None", "xabcdef"}},
        {[] { return io_call("print", {str("g")}, {{"end", str("")}, {"flush", host::make_list({Value::integer(0)})}}); },
         {"None", "g"}},
        {with_flush("h", Value::integer(-1)), {"None", "h"}},
        // write's default flush turned off.
        {[] { return io_call("write", {str("i")}, {{"flush", Value::boolean(false)}}); }, {"None", ""}},
        {[] { return io_call("writeln"); }, {"None", "i\n"}},
    });
}

// When the 1024-byte buffer of standard output goes out.
TEST_F(Console, BufferGoesOutAtNewlinesOverflowAndFlush) {
    auto part = [](char c, size_t n) { return [=] { return io_call("print", {str(std::string(n, c))}, {{"end", str("")}}); }; };
    expect_steps({}, {
        {part('a', 1000), {"None", ""}},
        {part('b', 24), {"None", ""}},  // exactly full: still waiting
        {part('c', 1), {"None", std::string(1000, 'a') + std::string(24, 'b')}},
        // A text of the buffer's size goes straight out, after what was buffered.
        {part('d', 1024), {"None", std::string("c").append(1024, 'd')}},
        // A newline in the middle: up to it now, the rest waits.
        {[] { return io_call("print", {str("ee\nff\ngg")}, {{"end", str("")}}); }, {"None", "ee\nff\n"}},
        // The same past the short inline path (16 bytes): up to the last newline, not the first.
        {[] { return io_call("print", {str("0123456789\nabcdefghij\ngg")}, {{"end", str("")}}); },
         {"None", "gg0123456789\nabcdefghij\n"}},
        // A long text without a newline, then the line feed.
        {[] { return io_call("print", {str(std::string(2000, 'h'))}); }, {"None", std::string("gg").append(2000, 'h') + "\n"}},
        // The rest after a newline is long: it goes straight out too.
        {[] { return io_call("print", {str(std::string("i\n").append(1500, 'j'))}, {{"end", str("")}}); },
         {"None", std::string("i\n").append(1500, 'j')}},
        // An integer that no longer fits pushes out the buffer and waits in it.
        {part('k', 1020), {"None", ""}},
        {[] { return io_call("print", {Value::integer(123456)}, {{"end", str("")}}); }, {"None", std::string(1020, 'k')}},
        {[] { return io_call("print", {Value::integer(7)}, {{"sep", str("\n")}, {"end", str("")}}); }, {"None", ""}},
        {[] { return io_call("write"); }, {"None", "1234567"}},
        // A separator with a newline sends out the line before it.
        {[] { return io_call("print", {str("l"), str("m")}, {{"sep", str("\n")}, {"end", str("")}}); }, {"None", "l\n"}},
        {[] { return io_call("writeln", {}); }, {"None", "m\n"}},
    });
}

TEST_F(Console, ClosedDescriptorsSwallowOutput) {
    expect_steps({.out = Descriptor::Closed, .err = Descriptor::Closed}, {
        {[] { return io_call("print", {str("x")}); }, {"None", ""}},
        {[] { return io_call("write", {str(std::string(5000, 'y'))}); }, {"None", ""}},
        {[] { return io_call("eprint", {str("z")}); }, {"None", ""}},
    });
}

TEST_F(Console, FullDeviceIsReported) {
    expect_steps({.out = Descriptor::DevFull, .err = Descriptor::DevFull}, {
        // Buffered text is not written yet, so nothing fails.
        {[] { return io_call("print", {str("x")}, {{"end", str("")}}); }, {"None", ""}},
        {[] { return io_call("print", {str("x")}); }, {"error:IOError: print failed: No space left on device (os error 28)", ""}},
        {[] { return io_call("write", {str("y")}); }, {"error:IOError: write failed: No space left on device (os error 28)", ""}},
        {[] { return io_call("writeln", {str(std::string(3000, 'w'))}); },
         {"error:IOError: writeln failed: No space left on device (os error 28)", ""}},
        {[] { return io_call("eprint", {str("z")}); }, {"error:IOError: eprint failed: No space left on device (os error 28)", ""}},
    });
}

// From the calling thread on, the system takes no bytes from any write(2) to descriptors 1 and 2:
// a seccomp filter hands each such call to a supervisor thread, started before the filter so that
// it is not filtered itself, which answers 0. Lives in the child until it ends.
class WritesTakeNothing {
public:
    WritesTakeNothing() {
        std::thread([this] { answer_with_zero(); }).detach();
        const sock_filter program[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_write, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 1, 1, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 2, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog filter = {static_cast<unsigned short>(std::size(program)), const_cast<sock_filter*>(program)};
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) std::_Exit(125);
        int listener = static_cast<int>(
            ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &filter));
        if (listener < 0) std::_Exit(126);
        m_listener.store(listener);
        m_listener.notify_one();
    }

private:
    void answer_with_zero() {
        m_listener.wait(-1);
        int listener = m_listener.load();
        for (;;) {
            seccomp_notif request {};
            if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) {
                if (errno == EINTR || errno == ENOENT) continue;
                return;
            }
            seccomp_notif_resp answer {};
            answer.id = request.id;  // val 0, error 0: zero bytes written
            (void)::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &answer);
        }
    }

    std::atomic<int> m_listener{-1};
};

// A write that the system accepts with zero bytes cannot be retried to an end: it fails with the
// text of what was being written, the caller's text straight from the call or buffered data.
TEST_F(Console, AWriteThatTakesNothingIsReported) {
    const std::string whole = "failed to write whole buffer";
    const std::string buffered = "failed to write the buffered data";
    const std::string long_text(3000, 'w');  // longer than standard output's buffer
    expect_steps({}, {
        // With nothing buffered, a line and a long text go out on their own.
        {[] {
             new WritesTakeNothing;  // never freed: the supervisor serves the child to its end
             return io_call("print", {str("a\n")}, {{"end", str("")}});
         },
         {"error:IOError: print failed: " + whole, ""}},
        {[&] { return io_call("writeln", {str(long_text)}); }, {"error:IOError: writeln failed: " + whole, ""}},
        // With "x" of an earlier call buffered, the line or the long text sends the buffer first.
        {[] { return io_call("print", {str("x")}, {{"end", str("")}}); }, {"None", ""}},
        {[] { return io_call("print", {str("y")}); }, {"error:IOError: print failed: " + buffered, ""}},
        {[&] { return io_call("writeln", {str(long_text)}); }, {"error:IOError: writeln failed: " + buffered, ""}},
        {[] { return io_call("eprint", {str("z")}); }, {"error:IOError: eprint failed: " + whole, ""}},
    });
}

// Standard output pointed at a pipe of the child's own, non-blocking and filled to the brim, so
// that writes fail with EAGAIN until `take` has read it out. Lives in the child across steps.
class FullPipe {
public:
    static constexpr size_t PAGE = 4096;  // the unit a pipe stores a write of PAGE bytes in

    FullPipe() {
        int ends[2];
        if (pipe(ends) != 0) std::_Exit(123);
        m_read = ends[0];
        m_saved = dup(1);
        dup2(ends[1], 1);
        close(ends[1]);
        fcntl(1, F_SETFL, O_NONBLOCK);
        fcntl(m_read, F_SETFL, O_NONBLOCK);
        std::string filler(PAGE, '.');
        for (ssize_t n; (n = ::write(1, filler.data(), PAGE)) > 0;) m_filler += static_cast<size_t>(n);
    }
    ~FullPipe() {
        dup2(m_saved, 1);
        close(m_saved);
        close(m_read);
    }

    // Frees room for exactly one page: a longer write then goes out partly.
    void free_one_page() {
        char page[PAGE];
        if (::read(m_read, page, PAGE) != static_cast<ssize_t>(PAGE)) std::_Exit(124);
        m_filler -= PAGE;
    }
    // Everything in the pipe beyond the filler.
    std::string take() {
        std::string arrived;
        test::detail::drain(m_read, arrived);
        size_t skipped = std::min(m_filler, arrived.size());
        m_filler -= skipped;
        return arrived.substr(skipped);
    }

private:
    int m_read = -1;
    int m_saved = -1;
    size_t m_filler = 0;
};

FullPipe* g_full_pipe = nullptr;  // the child's

// The text with every run of P shown as "P*": how much of a cut line the pipe took is the kernel's
// choice, not ours.
std::string p_runs_shown(const std::string& text) {
    std::string shown;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == 'P' && i > 0 && text[i - 1] == 'P') continue;
        shown += text[i];
        if (text[i] == 'P') shown += '*';
    }
    return shown;
}

// A call that reports a failure leaves none of its text behind: only what got out before the
// failure is on the descriptor, and the next call starts on a clean line. Text of earlier calls
// that is still buffered stays, as if the failing call had not been made.
TEST_F(Console, AFailedWriteLeavesNoTextForLaterCalls) {
    const std::string again = "error:IOError: print failed: Resource temporarily unavailable (os error 11)";
    struct Case {
        const char* label;
        std::string earlier;  // printed with end='' before the pipe fills
        bool one_page_free;
        std::string text;     // printed into the full pipe, and refused
        std::string arrived;  // on the pipe after the refused print and print('next')
    };
    const Case cases[] = {
        {"short line, nothing written", "", false, "short", "next\n"},
        {"long line, nothing written", "", false, std::string(2000, 'L'), "next\n"},
        {"long line cut after a page", "", true, std::string(5000, 'P'), "P*\nnext\n"},
        {"earlier text stays", "early ", false, "short", "early next\n"},
        {"earlier text out, the line cut", "early ", true, std::string(5000, 'P'), "early P*\nnext\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        expect_steps({}, {
            {[&] { return c.earlier.empty() ? "None" : io_call("print", {str(c.earlier)}, {{"end", str("")}}); },
             {"None", ""}},
            {[&] {
                 g_full_pipe = new FullPipe;
                 if (c.one_page_free) g_full_pipe->free_one_page();
                 return io_call("print", {str(c.text)});
             },
             {again, ""}},
            {[] {
                 std::string before = g_full_pipe->take();  // empties the pipe
                 std::string result = io_call("print", {str("next")});
                 std::string arrived = before + g_full_pipe->take();
                 delete g_full_pipe;
                 return result + "|" + p_runs_shown(arrived);
             },
             {"None|" + c.arrived, ""}},
            {[] { return io_call("write"); }, {"None", ""}},  // nothing left over for a flush
        });
    }
}

// A write that blocks on a full pipe while signals arrive is interrupted again and again; each
// time it is taken up again, and the call succeeds once the pipe is drained.
std::string print_through_interrupted_pipe(const char* function, int fd) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return "no pipe";
    int saved = dup(fd);
    dup2(pipe_ends[1], fd);
    fcntl(pipe_ends[1], F_SETFL, O_NONBLOCK);
    std::string filler(4096, '.');
    size_t filled = 0;
    for (ssize_t n; (n = ::write(pipe_ends[1], filler.data(), filler.size())) > 0;) filled += static_cast<size_t>(n);
    fcntl(pipe_ends[1], F_SETFL, 0);  // blocking again, like a real standard stream

    struct sigaction action = {};
    action.sa_handler = [](int) {};  // no SA_RESTART: a blocked write returns EINTR
    sigaction(SIGALRM, &action, nullptr);
    itimerval every_10ms = {{0, 10000}, {0, 10000}};
    setitimer(ITIMER_REAL, &every_10ms, nullptr);
    std::string drained;
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        char chunk[4096];
        for (ssize_t n; (n = ::read(pipe_ends[0], chunk, sizeof chunk)) != 0;) {
            if (n > 0) drained.append(chunk, static_cast<size_t>(n));
        }
    });
    std::string result = io_call(function, {str("x")});
    itimerval off = {};
    setitimer(ITIMER_REAL, &off, nullptr);
    dup2(saved, fd);
    close(saved);
    close(pipe_ends[1]);
    reader.join();
    close(pipe_ends[0]);
    return result + " " + std::to_string(drained.size() - filled) + ":" + drained.substr(filled);
}

TEST_F(Console, InterruptedWritesAreTakenUpAgain) {
    expect_steps({}, {
        {[] { return print_through_interrupted_pipe("print", 1); }, {"None 2:x\n", ""}},
        {[] { return print_through_interrupted_pipe("eprint", 2); }, {"None 2:x\n", ""}},
    });
}

TEST_F(Console, OneCallIsNeverInterleavedWithAnotherThread) {
    // Long lines hold the lock across system calls; short ones take and give it back often, so
    // threads meet it taken, sleep on it and are woken.
    struct Case {
        size_t piece;  // three pieces make one line
        int calls;
    };
    for (Case c : {Case{700, 100}, Case{3, 20000}}) {
        SCOPED_TRACE(c.piece);
        constexpr int THREADS = 4;
        test::ChildRun run = run_in_child({}, {[c] {
            std::vector<std::thread> threads;
            for (int t = 0; t < THREADS; ++t) {
                threads.emplace_back([t, c] {
                    std::string piece(c.piece, static_cast<char>('a' + t));
                    for (int i = 0; i < c.calls; ++i) {
                        io_call("print", {str(piece), str(piece), str(piece)}, {{"sep", str("")}});
                    }
                });
            }
            for (auto& thread : threads) thread.join();
            return std::string("done");
        }});
        ASSERT_EQ(run.steps.size(), 1u);
        std::map<char, int> lines;
        const std::string& out = run.steps[0].out;
        size_t start = 0;
        while (start < out.size()) {
            size_t end = out.find('\n', start);
            ASSERT_NE(end, std::string::npos);
            std::string_view line(out.data() + start, end - start);
            ASSERT_EQ(line.size(), 3 * c.piece);
            ASSERT_EQ(line.find_first_not_of(line[0]), std::string_view::npos) << "interleaved line";
            ++lines[line[0]];
            start = end + 1;
        }
        for (int t = 0; t < THREADS; ++t) EXPECT_EQ(lines[static_cast<char>('a' + t)], c.calls);
    }
}

TEST_F(Console, PendingTextGoesOutWhenTheProcessEndsNormally) {
    Step pending = [] { return io_call("print", {str("tail")}, {{"end", str("")}}); };
    test::ChildRun normal = run_in_child({}, {pending}, ChildEnd::NormalExit);
    ASSERT_EQ(normal.steps.size(), 1u);
    EXPECT_EQ(normal.steps[0].out, "");
    EXPECT_EQ(normal.out_at_exit, "tail");
    // _exit runs no exit actions, so nothing can be written then.
    test::ChildRun quick = run_in_child({}, {pending}, ChildEnd::QuickExit);
    ASSERT_EQ(quick.steps.size(), 1u);
    EXPECT_EQ(quick.out_at_exit, "");
}

// Text still buffered goes out when the library is unloaded, not only when the process ends.
TEST_F(Console, PendingTextGoesOutWhenTheLibraryIsUnloaded) {
    static std::unique_ptr<host::Plugin> loaded;  // the child's only instance of the library
    expect_steps({}, {
        {[] {
             auto opened = host::Plugin::open(g_library_copy);
             if (!opened) return "load failed: " + failure_text(opened.error());
             loaded = std::move(opened).value();
             OwnedValue tail = str("tail"), end = str("");
             const Value args[] = {tail.get()};
             const host::KeywordArg keywords[] = {{"end", end.get()}};
             Result<OwnedValue> outcome = loaded->call("print", args, keywords);
             return outcome.ok() ? std::string("None") : message_of(outcome);
         },
         {"None", ""}},
        {[] {
             loaded.reset();
             void* still = dlopen(g_library_copy.c_str(), RTLD_NOW | RTLD_NOLOAD);
             return std::string(still == nullptr ? "unloaded" : "still loaded");
         },
         {"unloaded", "tail"}},
    });
}

// A reader count at its limit (2^63-1, the largest count below the writer mark when read as
// unsigned) takes no further reader: one more would overflow it.
TEST_F(Console, AReaderCountAtItsLimitIsFatal) {
    constexpr int64_t READER_LIMIT = INT64_MAX;
    OwnedValue list = host::make_list({Value::integer(1)});
    OwnedValue dict = host::make_dict({{str("k"), Value::integer(1)}});
    list.get().body_as<ListBody>()->borrow = READER_LIMIT;
    dict.get().body_as<DictBody>()->borrow = READER_LIMIT;
    EXPECT_DEATH(io_call("print", {OwnedValue::share(list.get())}), "being modified");
    EXPECT_DEATH(io_call("print", {OwnedValue::share(dict.get())}), "being modified");
    list.get().body_as<ListBody>()->borrow = 0;
    dict.get().body_as<DictBody>()->borrow = 0;
}

// ---- files beside the console -------------------------------------------------------------------

// A process that starts with its standard descriptors closed: files that io opens must not take
// them, or print and eprint would write into those files and input would read from one.
TEST_F(Console, FilesNeverTakeTheStandardDescriptors) {
    const std::string reader_path = s_directory + "/read.txt";
    const std::string out_path = s_directory + "/out.txt", err_path = s_directory + "/err.txt";
    std::ofstream(reader_path) << "first\nsecond\n";
    auto open_file = [](const std::string& path, const char* mode) {
        OwnedValue path_value = str(path), mode_value = str(mode);
        Result<OwnedValue> opened = child_io().call("open", std::vector<Value>{path_value.get(), mode_value.get()});
        return opened ? std::move(opened).value() : OwnedValue();  // None after a failure
    };
    expect_steps({.in = Descriptor::Closed, .out = Descriptor::Closed, .err = Descriptor::Closed}, {
        {[&] {
             // Opened in descriptor order: with the fault, each would take the lowest free one.
             OwnedValue reader = open_file(reader_path, "r");
             OwnedValue out = open_file(out_path, "w");
             OwnedValue err = open_file(err_path, "w");
             std::string results = io_call("print", {str("printed")}) + " " + io_call("eprint", {str("eprinted")}) +
                                   " " + io_call("input");
             OwnedValue own = str("own");
             for (Value file : {out.get(), err.get()}) (void)host::call_method(file, "write", std::vector<Value>{own.get()});
             Result<OwnedValue> line = host::call_method(reader.get(), "readline", {});
             results += ' ';
             results += line.ok() ? std::string(text_view(value_of(line).body_as<StrBody>()->text)) : message_of(line);
             return results;
         },
         {"None None error:input error first\n", ""}},
    });
    for (const std::string& path : {out_path, err_path}) {
        std::ifstream in(path);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "own") << path;
    }
}

// ---- input --------------------------------------------------------------------------------------

TEST_F(Console, InputReadsOneLineAndRemovesItsEnding) {
    struct Case {
        std::string input;
        std::string result;
    };
    const Case cases[] = {
        {"abc\n", "str:abc"},
        {"abc\r\n", "str:abc"},
        {"abc\r\r\n", "str:abc\r"},
        {"abc", "str:abc"},
        {"abc\r", "str:abc"},
        {"ab\rc\n", "str:ab\rc"},
        {"\n", "str:"},
        {"\r\n", "str:"},
        {"", "error:EOFError: end of input"},
        {"a\xff" "b\n", "str:a\xef\xbf\xbd" "b"},
        {"\xe2\x82\n", "str:\xef\xbf\xbd"},
        {"caf\xc3\xa9\n", "str:caf\xc3\xa9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        expect_steps({.input = c.input}, {{[] { return io_call("input"); }, {c.result, ""}}});
    }
}

TEST_F(Console, InputTakesNothingAfterTheNewline) {
    expect_steps({.input = "first\nsecond\n\nlast"}, {
        {[] { return io_call("input"); }, {"str:first", ""}},
        {read_one_byte(), {"s", ""}},
        {[] { return io_call("input"); }, {"str:econd", ""}},
        {[] { return io_call("input"); }, {"str:", ""}},
        {[] { return io_call("input"); }, {"str:last", ""}},
        {[] { return io_call("input"); }, {"error:EOFError: end of input", ""}},
    });
}

TEST_F(Console, InputShowsOnlyItsFirstPositionalArgument) {
    expect_steps({.input = "1\n2\n3\n4\n5\n"}, {
        {[] { return io_call("input", {str("a"), str("b")}); }, {"str:1", "a"}},
        {[] { return io_call("input", {}, {{"prompt", str("a")}}); }, {"str:2", ""}},
        {[] { return io_call("input", {Value::integer(5)}, {{"bogus", Value::nil()}}); }, {"str:3", "5"}},
        // The prompt's flush also sends out what was waiting before it.
        {[] { return io_call("print", {str("x")}, {{"end", str("")}}); }, {"None", ""}},
        {[] { return io_call("input", {str("> ")}); }, {"str:4", "x> "}},
        {[] { return io_call("input", {str("")}); }, {"str:5", ""}},
    });
}

TEST_F(Console, InputIgnoresPromptFailures) {
    expect_steps({.out = Descriptor::DevFull, .input = "line\n"}, {
        {[] { return io_call("input", {str("prompt")}); }, {"str:line", ""}},
    });
}

TEST_F(Console, FailedReadsAreInputErrors) {
    expect_steps({.in = Descriptor::Closed}, {{[] { return io_call("input"); }, {"error:input error", ""}}});
    // An interrupted read fails too, and the bytes before it are dropped.
    expect_steps({.input = "partial", .input_stays_open = true}, {
        {[] {
             struct sigaction action = {};
             action.sa_handler = [](int) {};  // no SA_RESTART: the read returns EINTR
             sigaction(SIGALRM, &action, nullptr);
             itimerval timer = {};
             timer.it_value.tv_usec = 100000;
             setitimer(ITIMER_REAL, &timer, nullptr);
             return io_call("input");
         },
         {"error:input error", ""}},
    });
}

}  // namespace
}  // namespace vorlax
