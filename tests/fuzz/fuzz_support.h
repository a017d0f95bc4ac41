// What the fuzz targets share: building a value from a literal through the host, the check that
// everything a run built has been freed again, and the scratch folder and standard streams of the
// targets that call io.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <sanitizer/common_interface_defs.h>

#include "host/script/script_parser.h"
#include "host/script/script_runner.h"
#include "host/lib/values.h"
#include "../cpp/host_results.h"

namespace vorlax::fuzz {

// Stops the run as a crash (so libFuzzer keeps the input) with `what` in the sanitizer's report,
// which reaches the fuzzer's output also when -close_fd_mask has sent descriptor 2 elsewhere.
[[noreturn]] inline void fail(const std::string& what) {
    std::string summary = "fuzz check failed: " + what;
    std::fprintf(stderr, "%s\n", summary.c_str());
    __sanitizer_report_error_summary(summary.c_str());
    std::abort();
}

inline void require(bool ok, const char* what) {
    if (!ok) fail(what);
}

// Remembers the count of live blocks when made; finish() requires the count to be back there.
// `Count` is host::live_blocks, or vorlax_host_live_blocks for a target of the host C API.
template <int64_t (*Count)()>
class CountBalance {
public:
    CountBalance() : m_start(Count()) {}
    void finish(const char* what) const {
        int64_t now = Count();
        if (now != m_start) fail(std::string(what) + ": " + std::to_string(now - m_start) + " blocks left alive");
    }

private:
    int64_t m_start;
};
using BlockBalance = CountBalance<host::live_blocks>;

// Removes every file of the current folder (the scratch folders hold files only).
inline void empty_folder() {
    DIR* dir = opendir(".");
    if (dir == nullptr) return;
    while (dirent* entry = readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") unlink(entry->d_name);
    }
    closedir(dir);
}

// Makes a fresh folder from `pattern` (mkdtemp's) the current one, emptied and removed at exit:
// the files the calls open stay in there.
inline void enter_scratch_folder(const char* pattern) {
    static std::string folder;
    folder = pattern;
    if (mkdtemp(folder.data()) == nullptr || chdir(folder.c_str()) != 0) std::abort();
    std::atexit([] {
        if (chdir(folder.c_str()) == 0) empty_folder();
        rmdir(folder.c_str());
    });
}

// Points descriptor `fd` at /dev/null, opened with `flags`.
inline void redirect_to_null(int fd, int flags) {
    int null = open("/dev/null", flags);
    if (null < 0 || dup2(null, fd) < 0) std::abort();
    close(null);
}

// The value a command-line literal spells ("[1, 'a']", "name=2" gives the keyword in `keyword`),
// owned by the result; not ok when the text does not parse or the value cannot be built.
struct LiteralValue {
    bool ok = false;
    std::string keyword;
    OwnedValue value;
};

inline LiteralValue build_literal(host::script::Runner& builder, std::string_view text) {
    LiteralValue result;
    host::script::ParsedArgument parsed = host::script::parse_argument(text);
    if (parsed.error) return result;
    Result<OwnedValue> built = builder.evaluate(parsed.value);
    if (!built.ok()) return result;
    result.ok = true;
    result.keyword = parsed.keyword.value_or("");
    result.value = std::move(built).value();
    return result;
}

}  // namespace vorlax::fuzz
