// The host's statement language: the input is parsed as a script and, when it parses, run with no
// modules loaded (literals, variables, del, collections, errors of every kind). Every value the run
// built must be freed once the runner is gone, whatever stopped it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"

using namespace vorlax;
using namespace vorlax::host::script;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view source(reinterpret_cast<const char*>(data), size);
    fuzz::BlockBalance balance;
    {
        ParsedScript script = parse_script(source);
        for (const ParseError& error : script.errors) {
            fuzz::require(error.where.line >= 1 && error.where.column >= 1, "a parse error names its position");
            fuzz::require(!error.message.empty(), "a parse error says what was expected");
        }
        if (!script.errors.empty()) return 0;  // as the tool does: a script with a parse error runs nothing

        size_t shown = 0;
        Runner runner({}, [&](std::string_view line) {
            fuzz::require(!line.empty() && line.back() == '\n', "a shown line ends with its newline");
            shown += line.size();
        });
        for (const Statement& statement : script.statements) {
            Result<> step = runner.execute(statement);
            if (!step.ok()) {
                fuzz::require(!step.error().is_exit(), "no module is loaded, so nothing exits");
                fuzz::require(!failure_text(step.error()).empty(), "a failed statement says why");
                break;
            }
        }
        runner.clear();
    }
    balance.finish("script run");
    return 0;
}
