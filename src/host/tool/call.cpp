// vxhost call: one function of one plug-in, with arguments written as literals.
#include "host/lib/script_parser.h"
#include "host/lib/script_runner.h"
#include "host/tool/tool.h"
#include "runtime/value/display.h"

namespace vorlax::tool {

namespace {

struct Arguments {
    std::vector<host::OwnedValue> owned;
    std::vector<Value> positional;
    std::vector<host::KeywordArg> keywords;
};

// Builds the values of the literal arguments; reports the first bad one.
bool build_arguments(const std::vector<std::string>& texts, script::Runner& builder, Arguments& out) {
    for (size_t i = 0; i < texts.size(); ++i) {
        script::ParsedArgument parsed = script::parse_argument(texts[i]);
        std::string where = "argument " + std::to_string(i + 1) + " (" + texts[i] + ")";
        if (parsed.error) {
            report(where + ", column " + std::to_string(parsed.error->where.column) + ": " + parsed.error->message);
            return false;
        }
        if (!parsed.keyword && !out.keywords.empty()) {
            report(where + ": a positional argument cannot follow a keyword argument");
            return false;
        }
        script::Evaluation value = builder.evaluate(parsed.value);
        if (!value.is_ok()) {
            report(where + ": " + value.message);
            return false;
        }
        if (parsed.keyword) out.keywords.push_back({*parsed.keyword, value.value.get()});
        else out.positional.push_back(value.value.get());
        out.owned.push_back(std::move(value.value));
    }
    return true;
}

int call_with(host::Plugin& plugin, const std::string& function, const std::vector<std::string>& texts) {
    script::Runner builder({}, [](std::string_view) {});
    Arguments arguments;
    if (!build_arguments(texts, builder, arguments)) return STATUS_USAGE;
    host::Outcome outcome = plugin.call(function.c_str(), arguments.positional, arguments.keywords);
    script::Evaluation result = script::from_outcome(std::move(outcome));
    switch (result.status) {
    case script::Evaluation::Status::Ok: write_out(to_repr(result.value.get()) + "\n"); return 0;
    case script::Evaluation::Status::Exit: return exit_status(result.exit_code);
    case script::Evaluation::Status::Error: break;
    }
    write_err("error: " + result.message + "\n");
    return STATUS_FAILED;
}

}  // namespace

int call_command(const std::vector<std::string>& args) {
    size_t first = 0;
    bool check_leaks = false;
    if (!args.empty() && args[0] == "--check-leaks") {
        check_leaks = true;
        first = 1;
    }
    if (args.size() < first + 2) {
        report("usage: vxhost call [--check-leaks] LIBRARY FUNCTION [ARGUMENT...]");
        return STATUS_USAGE;
    }
    std::string error;
    std::string path = resolve_library(args[first], error);
    if (path.empty()) {
        report(error);
        return STATUS_FAILED;
    }
    std::unique_ptr<host::Plugin> plugin = host::Plugin::open(path, error);
    if (!plugin) {
        report(error);
        return STATUS_FAILED;
    }
    LeakCheck leaks(check_leaks);
    leaks.arm();
    int status = call_with(*plugin, args[first + 1], {args.begin() + static_cast<long>(first) + 2, args.end()});
    return leaks.finish(status);
}

}  // namespace vorlax::tool
