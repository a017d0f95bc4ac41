// vxhost call: one function of one plug-in, with arguments written as literals.
#include "host/script/script_parser.h"
#include "host/script/script_runner.h"
#include "host/tool/help_texts.h"
#include "host/tool/tool.h"
#include "runtime/operations/display.h"

namespace vorlax::tool {

namespace {

// Handles one command line from its words to an exit status. The library is resolved and opened,
// the literal arguments are parsed and evaluated by a Runner that has no modules, and the plug-in
// is called once with them. Both argument lists hold bare Values that point at what `owned` keeps,
// so `owned` must outlive the call. Buffered output is flushed before the result or error is
// shown, and the leak check finishes after the values built for the call are gone.
struct Arguments {
    std::vector<OwnedValue> owned;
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
        // The order is checked against what is already stored, so `sep=', '` followed by `42` is
        // refused as argument 2, before 42 is evaluated.
        if (!parsed.keyword && !out.keywords.empty()) {
            report(where + ": a positional argument cannot follow a keyword argument");
            return false;
        }
        Result<OwnedValue> value = builder.evaluate(parsed.value);
        if (!value) {
            report(where + ": " + failure_text(value.error()));
            return false;
        }
        // The bare Value has to be read here, while `value` still owns it, because the move into
        // `owned` below leaves `value` without it.
        if (parsed.keyword) out.keywords.push_back({*parsed.keyword, value->get()});
        else out.positional.push_back(value->get());
        out.owned.push_back(std::move(value).value());
    }
    return true;
}

// Shows the call's result on standard output, or its error on standard error; answers the status.
int show_result(const host::Plugin& plugin, const std::string& function, Result<OwnedValue>& result) {
    if (result) {
        write_out(to_repr(result->get()) + "\n");
        return 0;
    }
    const Failure& failure = result.error();
    if (failure.is_exit()) return exit_status(failure.exit_code());
    std::string message = failure_text(failure);
    // The plug-in's fixed text is matched exactly. When the descriptor does name the function, the
    // same words came from somewhere inside a known function, so the message stays as it is.
    if (message == "unknown function") {
        bool named = false;
        for (std::string_view name : plugin.function_names()) named = named || name == function;
        if (!named) message = script::describe_unknown_function(plugin, function);
    }
    write_err("error: " + message + "\n");
    return STATUS_FAILED;
}

int call_with(host::Plugin& plugin, const std::string& function, const std::vector<std::string>& texts) {
    // Arguments are evaluated but no statement is executed, so the runner gets no modules and a
    // callback that discards its text. It is declared before the arguments and the result, and is
    // therefore destroyed after them.
    script::Runner builder({}, [](std::string_view) {});
    Arguments arguments;
    if (!build_arguments(texts, builder, arguments)) return STATUS_USAGE;
    Result<OwnedValue> result = plugin.call(function.c_str(), arguments.positional, arguments.keywords);
    // The result and the error come after what the call left in io's standard-output buffer; text
    // io could not write out is the command's error.
    Session session({&plugin});
    session.flush_io();
    return session.finish("vxhost call", show_result(plugin, function, result));
}

}  // namespace

int call_command(const std::vector<std::string>& args) {
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        write_out(with_plugin_folder(CALL_HELP));
        return 0;
    }
    size_t first = 0;
    bool check_leaks = false;
    if (!args.empty() && args[0] == "--check-leaks") {
        check_leaks = true;
        first = 1;
    }
    // With --check-leaks in front, `first` is 1 and three words are needed: `--check-leaks io` is
    // refused, while `--check-leaks io print` passes with an empty argument list.
    if (args.size() < first + 2) {
        report("usage: vxhost call [--check-leaks] LIBRARY FUNCTION [ARGUMENT...]");
        return STATUS_USAGE;
    }
    Result<std::string> path = resolve_library(args[first]);
    if (!path) {
        report(failure_text(path.error()));
        return STATUS_FAILED;
    }
    Result<std::unique_ptr<host::Plugin>> opened = host::Plugin::open(*path);
    if (!opened) {
        report(failure_text(opened.error()));
        return STATUS_FAILED;
    }
    std::unique_ptr<host::Plugin> plugin = std::move(opened).value();
    LeakCheck leaks(check_leaks);
    // Arming comes after the plug-in is open, and finish() runs once call_with has returned, when
    // its result, arguments and runner have been destroyed. Holding any of them out here would
    // keep them alive at the check.
    leaks.arm();
    int status = call_with(*plugin, args[first + 1], {args.begin() + static_cast<long>(first) + 2, args.end()});
    return leaks.finish(status);
}

}  // namespace vorlax::tool
