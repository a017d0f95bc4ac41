// What the fuzz targets share: building a value from a literal through the host, and the check
// that everything a run built has been freed again.
#pragma once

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

// Remembers live_blocks() when made; finish() requires the count to be back there.
class BlockBalance {
public:
    BlockBalance() : m_start(host::live_blocks()) {}
    void finish(const char* what) const {
        int64_t now = host::live_blocks();
        if (now != m_start) fail(std::string(what) + ": " + std::to_string(now - m_start) + " blocks left alive");
    }

private:
    int64_t m_start;
};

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
