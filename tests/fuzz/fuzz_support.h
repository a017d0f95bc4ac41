// What the fuzz targets share: building a value from a literal through the host, and the check
// that everything a run built has been freed again.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "host/lib/script_parser.h"
#include "host/lib/script_runner.h"
#include "host/lib/values.h"

namespace vorlax::fuzz {

// Stops the run as a crash (so libFuzzer keeps the input) when `ok` is false.
inline void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

// Remembers live_blocks() when made; finish() requires the count to be back there.
class BlockBalance {
public:
    BlockBalance() : m_start(host::live_blocks()) {}
    void finish(const char* what) const {
        int64_t now = host::live_blocks();
        if (now != m_start) {
            std::fprintf(stderr, "fuzz check failed: %s: %lld blocks left alive\n", what,
                         static_cast<long long>(now - m_start));
            std::abort();
        }
    }

private:
    int64_t m_start;
};

// The value a command-line literal spells ("[1, 'a']", "name=2" gives the keyword in `keyword`),
// owned by the result; not ok when the text does not parse or the value cannot be built.
struct LiteralValue {
    bool ok = false;
    std::string keyword;
    host::OwnedValue value;
};

inline LiteralValue build_literal(host::script::Runner& builder, std::string_view text) {
    LiteralValue result;
    host::script::ParsedArgument parsed = host::script::parse_argument(text);
    if (parsed.error) return result;
    host::script::Evaluation built = builder.evaluate(parsed.value);
    if (!built.is_ok()) return result;
    result.ok = true;
    result.keyword = parsed.keyword.value_or("");
    result.value = std::move(built.value);
    return result;
}

}  // namespace vorlax::fuzz
