// Reading files through io file handles, beside the C library doing the same job in this process:
// read() of a 100 MB file beside read(2) of the whole file into one buffer, and readline() over a
// file of a million lines beside a glibc getline loop. Each on nearly all-ASCII text and on mixed
// text: lines whose words mix accented Latin, Greek, CJK and emoji with plain ASCII, as French,
// German, Greek or Japanese text does (a third of its bytes outside ASCII). Our side goes through the io library's
// descriptor the way the VM does (dlopen, call "open", call_method, release) and owns every string
// it gets back until the next iteration. The files live in a temporary folder removed at exit.
//
// readline() also runs with a lean host whose make_str is one malloc and a copy of the text (and
// the benchmark one free), as a VM's string allocation would be at the least: that pair is ours
// beside getline without the stand-in host's own costs of making and destroying its string
// values (two allocations, two frees and the atomic counts of the shared heap layout). And with a
// copying host, whose make_str copies the text into one buffer it reuses, as getline fills its
// own: no allocation and nothing to release, so that row is readline beyond the host's strings.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bench_texts.h"
#include "harness.h"
#include "vorlax/host.h"
#include "host/lib/plugin_host.h"
#include "host/lib/values.h"

namespace {

using namespace vorlax;
namespace fs = std::filesystem;

constexpr size_t BIG_FILE_BYTES = 100u * 1000 * 1000;
constexpr size_t LINE_COUNT = 1000 * 1000;

// The two input files, written on first use and removed when the program ends.
class Files {
public:
    Files() {
        write_big(big());
        write_big_mixed(big_mixed());
        write_lines(lines());
        write_short_lines(short_lines());
        write_mixed_lines(mixed_lines());
    }

    std::string big() const { return (m_dir.path() / "big.txt").string(); }
    std::string big_mixed() const { return (m_dir.path() / "big_mixed.txt").string(); }
    std::string lines() const { return (m_dir.path() / "lines.txt").string(); }
    std::string short_lines() const { return (m_dir.path() / "short.txt").string(); }
    std::string mixed_lines() const { return (m_dir.path() / "mixed.txt").string(); }

private:
    // Text with some two-byte characters, in lines of about 60 bytes.
    static void write_big(const std::string& path) {
        FILE* out = fopen(path.c_str(), "w");
        std::string block;
        for (int i = 0; block.size() < (1u << 20); ++i) block += "line " + std::to_string(i) + " of the big file, déjà vu and more text\n";
        for (size_t written = 0; written < BIG_FILE_BYTES; written += block.size()) {
            size_t n = std::min(block.size(), BIG_FILE_BYTES - written);
            fwrite(block.data(), 1, n, out);
        }
        fclose(out);
    }
    // The same size in mixed lines.
    static void write_big_mixed(const std::string& path) {
        FILE* out = fopen(path.c_str(), "w");
        std::string block;
        for (size_t i = 0; block.size() < (1u << 20); ++i) block += vorlax::bench::mixed_line(i);
        for (size_t written = 0; written < BIG_FILE_BYTES; written += block.size()) {
            size_t n = std::min(block.size(), BIG_FILE_BYTES - written);
            fwrite(block.data(), 1, n, out);
        }
        fclose(out);
    }
    static void write_lines(const std::string& path) {
        FILE* out = fopen(path.c_str(), "w");
        for (size_t i = 0; i < LINE_COUNT; ++i) fputs(vorlax::bench::ascii_line(i).c_str(), out);
        fclose(out);
    }
    // A number a line: 2 to 7 bytes.
    static void write_short_lines(const std::string& path) {
        FILE* out = fopen(path.c_str(), "w");
        for (size_t i = 0; i < LINE_COUNT; ++i) fprintf(out, "%zu\n", i);
        fclose(out);
    }

    static void write_mixed_lines(const std::string& path) {
        FILE* out = fopen(path.c_str(), "w");
        for (size_t i = 0; i < LINE_COUNT; ++i) fputs(vorlax::bench::mixed_line(i).c_str(), out);
        fclose(out);
    }
    vorlax::bench::TemporaryFolder m_dir{"vorlax-bench-files-"};
};

const Files& files() {
    static Files instance;
    return instance;
}

const vorlax::host::Plugin& io() {
    static std::unique_ptr<vorlax::host::Plugin> plugin = [] {
        auto loaded = vorlax::host::Plugin::open(vorlax::bench::library_path(VORLAX_IO_LIBRARY));
        if (!loaded) {
            fprintf(stderr, "cannot load the io library: %s\n", vorlax::failure_text(loaded.error()).c_str());
            std::abort();
        }
        return std::move(loaded).value();
    }();
    return *plugin;
}

// open(path) through the descriptor: the handle, or abort.
uint64_t open_handle(const std::string& path) {
    const vorlax::OwnedValue name = vorlax::host::make_str(path);
    ValueWord word = name.get().bits();
    CallResult result = io().descriptor().call("open", &word, 1, nullptr, nullptr, 0);
    if (result.status != STATUS_OK || result.kind != KIND_HANDLE) std::abort();
    return result.value;
}

// ---- read of a 100 MB file --------------------------------------------------------------------------

void read_100mb(benchmark::State& state, const std::string& path) {
    const PluginDescriptor& descriptor = io().descriptor();
    for (auto _ : state) {
        uint64_t handle = open_handle(path);
        CallResult text = descriptor.call_method(handle, "read", nullptr, 0, nullptr, nullptr, 0);
        if (text.status != STATUS_OK) std::abort();
        descriptor.release(handle);
        (void)vorlax::OwnedValue::adopt(Value::from_bits(text.value));  // the text's reference, given up
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * BIG_FILE_BYTES));
}
void ours_read_100mb(benchmark::State& state) { read_100mb(state, files().big()); }
BENCHMARK(ours_read_100mb)->Unit(benchmark::kMillisecond)->MinTime(2.0);
void ours_read_100mb_mixed(benchmark::State& state) { read_100mb(state, files().big_mixed()); }
BENCHMARK(ours_read_100mb_mixed)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The floor: the file's size from fstat, one buffer of that size from malloc, read(2) until end of
// file, as any program that wants a file's bytes in memory must at least do.
void read2_100mb(benchmark::State& state, const std::string& path) {
    for (auto _ : state) {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st;
        fstat(fd, &st);
        size_t capacity = static_cast<size_t>(st.st_size) + 1;
        char* buffer = static_cast<char*>(malloc(capacity));
        size_t size = 0;
        for (ssize_t n; (n = read(fd, buffer + size, capacity - size)) > 0;) size += static_cast<size_t>(n);
        close(fd);
        benchmark::DoNotOptimize(buffer);
        free(buffer);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * BIG_FILE_BYTES));
}
void peer_read2_100mb(benchmark::State& state) { read2_100mb(state, files().big()); }
BENCHMARK(peer_read2_100mb)->Unit(benchmark::kMillisecond)->MinTime(2.0);
void peer_read2_100mb_mixed(benchmark::State& state) { read2_100mb(state, files().big_mixed()); }
BENCHMARK(peer_read2_100mb_mixed)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same read(2) loop into one buffer allocated and touched once, outside the timing: the cost of
// the copy out of the page cache alone, with no fresh memory.
void peer_read2_100mb_warm_buffer(benchmark::State& state) {
    const std::string path = files().big();
    static char* buffer = [] {
        auto* b = static_cast<char*>(malloc(BIG_FILE_BYTES + 1));
        for (size_t i = 0; i <= BIG_FILE_BYTES; i += 4096) b[i] = 0;
        return b;
    }();
    for (auto _ : state) {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        size_t size = 0;
        for (ssize_t n; (n = read(fd, buffer + size, BIG_FILE_BYTES + 1 - size)) > 0;) size += static_cast<size_t>(n);
        close(fd);
        benchmark::DoNotOptimize(buffer);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * BIG_FILE_BYTES));
}
BENCHMARK(peer_read2_100mb_warm_buffer)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// ---- readline over a million lines -----------------------------------------------------------------

// The file of the benchmark's argument: 0 for lines of ordinary length, 1 for short lines, 2 for
// mixed lines of ordinary length.
std::string lines_file(const benchmark::State& state) {
    switch (state.range(0)) {
    case 0: return files().lines();
    case 1: return files().short_lines();
    default: return files().mixed_lines();
    }
}

void ours_readline_1m_lines(benchmark::State& state) {
    const std::string path = lines_file(state);
    const PluginDescriptor& descriptor = io().descriptor();
    for (auto _ : state) {
        uint64_t handle = open_handle(path);
        size_t lines = 0;
        for (;;) {
            CallResult line = descriptor.call_method(handle, "readline", nullptr, 0, nullptr, nullptr, 0);
            if (line.status != STATUS_OK) std::abort();
            const vorlax::OwnedValue text = vorlax::OwnedValue::adopt(Value::from_bits(line.value));
            bool at_end = text.get().body_as<vorlax::StrBody>()->text.length == 0;
            if (at_end) break;
            ++lines;
        }
        descriptor.release(handle);
        if (lines != LINE_COUNT) std::abort();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * LINE_COUNT));
}
BENCHMARK(ours_readline_1m_lines)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The lean host: a string is a malloc'ed copy of its bytes; the word is its address. The copying
// host: a string is the text copied into one buffer that every string reuses; the word is the
// buffer's address, and nothing is released. Only the readline loop's strings are made so: what
// io makes and keeps for itself (its attributes, made by vorlax_plugin_init) are real values,
// which io releases as such later.
size_t g_lean_length = 0;   // the length of the last string made
bool g_lean_loop = false;   // inside the readline loop
std::string g_copy_buffer;  // the copying host's one string

ValueWord lean_make_str(const char* utf8, size_t length) noexcept {
    if (!g_lean_loop) return vorlax::host::host_api().make_str(utf8, length);
    void* copy = malloc(length == 0 ? 1 : length);
    if (copy == nullptr) std::abort();
    memcpy(copy, utf8, length);
    g_lean_length = length;
    return reinterpret_cast<uintptr_t>(copy);
}

ValueWord copy_make_str(const char* utf8, size_t length) noexcept {
    if (!g_lean_loop) return vorlax::host::host_api().make_str(utf8, length);
    g_copy_buffer.assign(utf8, length);
    g_lean_length = length;
    return reinterpret_cast<uintptr_t>(g_copy_buffer.data());
}

// Hands the io library `host` (every vorlax_plugin_init replaces the one it keeps).
void init_io_with(const HostApi& host) {
    void* library = dlopen(vorlax::bench::library_path(VORLAX_IO_LIBRARY).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) std::abort();
    auto init = reinterpret_cast<decltype(&vorlax_plugin_init)>(dlsym(library, "vorlax_plugin_init"));
    if (init == nullptr || init(&host) == nullptr) std::abort();
    dlclose(library);  // io() keeps it loaded
}

// readline over the file with io's strings made by `make_str`; `owned` says whether each is a
// block for the loop to free.
void readline_with_host(benchmark::State& state, ValueWord (*make_str)(const char*, size_t) noexcept, bool owned) {
    const std::string path = lines_file(state);
    const PluginDescriptor& descriptor = io().descriptor();
    HostApi host = vorlax::host::host_api();
    host.make_str = make_str;
    for (auto _ : state) {
        uint64_t handle = open_handle(path);
        init_io_with(host);
        g_lean_loop = true;
        size_t lines = 0;
        for (;;) {
            CallResult line = descriptor.call_method(handle, "readline", nullptr, 0, nullptr, nullptr, 0);
            if (line.status != STATUS_OK) std::abort();
            if (owned) free(reinterpret_cast<void*>(line.value));
            if (g_lean_length == 0) break;
            ++lines;
        }
        g_lean_loop = false;
        init_io_with(vorlax::host::host_api());
        descriptor.release(handle);
        if (lines != LINE_COUNT) std::abort();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * LINE_COUNT));
}

void ours_readline_1m_lines_lean_host(benchmark::State& state) { readline_with_host(state, lean_make_str, true); }
BENCHMARK(ours_readline_1m_lines_lean_host)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void ours_readline_1m_lines_copying_host(benchmark::State& state) { readline_with_host(state, copy_make_str, false); }
BENCHMARK(ours_readline_1m_lines_copying_host)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The embedder's own path: the host library (libvorlax_host, loaded as a program loads it) loads io,
// opens the file and calls readline through its C API; every line is a str the host library made,
// released by the caller. A plug-in serves one host, and this program's own stand-in host has io
// loaded already, so the host library loads a copy of io of its own, from another path.
struct HostLibrary {
    HostLibrary()
        : handle(dlopen(vorlax::bench::library_path(VORLAX_HOST_LIBRARY).c_str(), RTLD_NOW | RTLD_LOCAL)) {
        if (handle == nullptr) std::abort();
        load = symbol<decltype(&vorlax_host_load)>("vorlax_host_load");
        call = symbol<decltype(&vorlax_host_call)>("vorlax_host_call");
        call_method = symbol<decltype(&vorlax_host_call_method)>("vorlax_host_call_method");
        make_str = symbol<decltype(&vorlax_host_make_str)>("vorlax_host_make_str");
        release = symbol<decltype(&vorlax_host_release)>("vorlax_host_release");
        const char* error = nullptr;
        std::filesystem::path copy = std::filesystem::temp_directory_path() /
                                     ("vorlax_bench_io_" + std::to_string(getpid()) + ".so");
        std::filesystem::copy_file(vorlax::bench::library_path(VORLAX_IO_LIBRARY), copy,
                                   std::filesystem::copy_options::overwrite_existing);
        io = load(copy.c_str(), &error);
        std::filesystem::remove(copy);  // the loaded library stays mapped
        if (io == nullptr) std::abort();
    }
    template <class F>
    F symbol(const char* name) {
        void* address = dlsym(handle, name);
        if (address == nullptr) std::abort();
        return reinterpret_cast<F>(address);
    }
    void* handle;
    decltype(&vorlax_host_load) load;
    decltype(&vorlax_host_call) call;
    decltype(&vorlax_host_call_method) call_method;
    decltype(&vorlax_host_make_str) make_str;
    decltype(&vorlax_host_release) release;
    VxHostPlugin* io;
};

void host_library_readline_1m_lines(benchmark::State& state) {
    const std::string path = lines_file(state);
    static HostLibrary host;
    for (auto _ : state) {
        ValueWord path_word = host.make_str(path.data(), path.size());
        VxHostResult opened = host.call(host.io, "open", &path_word, 1, nullptr, nullptr, 0);
        host.release(path_word);
        if (opened.status != VORLAX_HOST_OK) std::abort();
        size_t lines = 0;
        for (;;) {
            VxHostResult line = host.call_method(opened.value, "readline", nullptr, 0, nullptr, nullptr, 0);
            if (line.status != VORLAX_HOST_OK) std::abort();
            bool at_end = Value::from_bits(line.value).body_as<vorlax::StrBody>()->text.length == 0;
            host.release(line.value);
            if (at_end) break;
            ++lines;
        }
        host.release(opened.value);
        if (lines != LINE_COUNT) std::abort();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * LINE_COUNT));
}
BENCHMARK(host_library_readline_1m_lines)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void peer_getline_1m_lines(benchmark::State& state) {
    const std::string path = lines_file(state);
    for (auto _ : state) {
        FILE* in = fopen(path.c_str(), "re");
        char* line = nullptr;
        size_t capacity = 0;
        size_t lines = 0;
        while (getline(&line, &capacity, in) > 0) {
            benchmark::DoNotOptimize(line);
            ++lines;
        }
        free(line);
        fclose(in);
        if (lines != LINE_COUNT) std::abort();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * LINE_COUNT));
}
BENCHMARK(peer_getline_1m_lines)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

VORLAX_BENCH_MAIN({
    {"ours_read_100mb/min_time:2.000", "peer_read2_100mb/min_time:2.000"},
    {"ours_read_100mb/min_time:2.000", "peer_read2_100mb_warm_buffer/min_time:2.000"},
    {"ours_read_100mb_mixed/min_time:2.000", "peer_read2_100mb_mixed/min_time:2.000"},
    {"ours_readline_1m_lines/0/min_time:2.000", "peer_getline_1m_lines/0/min_time:2.000"},
    {"ours_readline_1m_lines_lean_host/0/min_time:2.000", "peer_getline_1m_lines/0/min_time:2.000"},
    {"ours_readline_1m_lines/1/min_time:2.000", "peer_getline_1m_lines/1/min_time:2.000"},
    {"ours_readline_1m_lines_lean_host/1/min_time:2.000", "peer_getline_1m_lines/1/min_time:2.000"},
    {"ours_readline_1m_lines_copying_host/0/min_time:2.000", "peer_getline_1m_lines/0/min_time:2.000"},
    {"ours_readline_1m_lines_copying_host/1/min_time:2.000", "peer_getline_1m_lines/1/min_time:2.000"},
    {"host_library_readline_1m_lines/0/min_time:2.000", "peer_getline_1m_lines/0/min_time:2.000"},
    {"host_library_readline_1m_lines/1/min_time:2.000", "peer_getline_1m_lines/1/min_time:2.000"},
    {"ours_readline_1m_lines/2/min_time:2.000", "peer_getline_1m_lines/2/min_time:2.000"},
    {"ours_readline_1m_lines_lean_host/2/min_time:2.000", "peer_getline_1m_lines/2/min_time:2.000"},
    {"ours_readline_1m_lines_copying_host/2/min_time:2.000", "peer_getline_1m_lines/2/min_time:2.000"},
    {"host_library_readline_1m_lines/2/min_time:2.000", "peer_getline_1m_lines/2/min_time:2.000"},
})
