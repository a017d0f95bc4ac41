// sys.exit for the VM: picks the code argument, turns it into a 32-bit exit code and hands the
// exit request back. Ending the process is the VM's business.
#include <mutex>
#include <optional>
#include <string>

#include "runtime/platform/standard_error.h"
#include "runtime/object/bigint.h"
#include "runtime/operations/display.h"
#include "runtime/object/heap.h"
#include "sys/native/sys_native.h"

namespace vorlax::sys {

namespace {

// The low 32 bits of `n`, read as a signed number.
int32_t low_32_bits(int64_t n) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(n))); }

// A code of no numeric kind: its text goes to standard error as one line, and the code is 1.
int32_t report_code(Value code) {
    std::string line = to_str(code);
    line += '\n';
    platform::StandardError& stream = platform::standard_error();
    std::lock_guard lock(stream.lock());
    (void)stream.write(line);  // a failed write changes nothing: the exit goes ahead
    return 1;
}

int32_t exit_code(Value code) {
    if (code.is_float()) return report_code(code);
    switch (code.kind()) {
        case ValueKind::Int: return low_32_bits(code.as_int());
        case ValueKind::Bool: return code.as_bool() ? 1 : 0;
        case ValueKind::Nil: return 0;
        case ValueKind::BigInt: {
            std::optional<int64_t> exact = bigint_exact_i64(*code.body_as<BigIntBody>());
            return exact ? low_32_bits(*exact) : 255;
        }
        default: return report_code(code);
    }
}

// exit(code=0), bound by its declaration: the code by position or keyword, later positional
// arguments ignored; without one the code is 0.
CallResult exit(const native::Arguments& arguments) {
    return native::result_exit(exit_code(arguments.given(0) ? Value::from_bits(arguments.word(0)) : Value::integer(0)));
}

}  // namespace

CallResult call_exit(const CallArgs& call) noexcept { return native::bound_call<declared::EXIT, exit>(call); }

}  // namespace vorlax::sys
