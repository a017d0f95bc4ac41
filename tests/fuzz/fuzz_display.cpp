// Literal to display: the input is one command-line literal (or name=literal); its value is built
// as the host builds it, rendered with to_str and to_repr, and released. The display takes
// nothing it does not give back, ends at depth zero, and everything built is freed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "runtime/support/utf8.h"
#include "runtime/operations/display.h"

using namespace vorlax;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (text.find('\n') != std::string_view::npos) return 0;  // one argument is one line
    fuzz::BlockBalance balance;
    {
        host::script::Runner builder({}, [](std::string_view) {});
        fuzz::LiteralValue literal = fuzz::build_literal(builder, text);
        if (!literal.ok) return 0;
        Value v = literal.value.get();
        int64_t count = v.is_heap() ? host::strong_count(v) : 0;

        std::string str = to_str(v);
        std::string repr = to_repr(v);
        fuzz::require(display_depth() == 0, "the display depth is back to zero");
        fuzz::require(is_valid_utf8(str) && is_valid_utf8(repr), "display texts are UTF-8");
        if (v.is_heap()) fuzz::require(host::strong_count(v) == count, "the display gives back what it took");

        // The append forms write the same texts after what a buffer already holds.
        std::string buffer = "<";
        append_str(buffer, v);
        append_repr(buffer, v);
        fuzz::require(buffer == "<" + str + repr, "append_str / append_repr match to_str / to_repr");
    }
    balance.finish("literal display");
    return 0;
}
