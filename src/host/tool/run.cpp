// vxhost run: a script of calls, from a file or statement by statement from standard input.
//
// sys takes its argv from the process's argument vector when the library is loaded, so for the
// script to see itself and its own arguments there (sys.argv == [SCRIPT, ARG...]), `run` executes
// vxhost again with exactly that argument vector, handing its options over in the environment
// variable below, which the new process removes before it loads anything.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <unistd.h>

#include "host/lib/script_parser.h"
#include "host/lib/script_runner.h"
#include "host/tool/tool.h"

namespace vorlax::tool {

namespace {

constexpr const char* OPTIONS_VARIABLE = "VXHOST_RUN_OPTIONS";
constexpr const char* STDIN_SCRIPT = "-";

struct RunOptions {
    LibraryOptions libraries;
    bool check_leaks = false;
    std::string script = STDIN_SCRIPT;
    std::vector<std::string> script_args;
};

// ---- handing the options to the re-executed process ------------------------------------------------

std::string escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '%') out += "%25";
        else if (c == '\n') out += "%0A";
        else out += c;
    }
    return out;
}

std::string unescape(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text.substr(i, 3) == "%25") {
            out += '%';
            i += 2;
        } else if (text.substr(i, 3) == "%0A") {
            out += '\n';
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string encode(const RunOptions& options) {
    std::string out = options.check_leaks ? "check-leaks=1\n" : "";
    if (!options.libraries.io_path.empty()) out += "io=" + escape(options.libraries.io_path) + "\n";
    if (!options.libraries.sys_path.empty()) out += "sys=" + escape(options.libraries.sys_path) + "\n";
    for (const std::string& extra : options.libraries.extra) out += "plugin=" + escape(extra) + "\n";
    return out;
}

RunOptions decode(std::string_view encoded) {
    RunOptions options;
    while (!encoded.empty()) {
        size_t end = encoded.find('\n');
        std::string_view record = encoded.substr(0, end);
        encoded = end == std::string_view::npos ? std::string_view{} : encoded.substr(end + 1);
        size_t equals = record.find('=');
        if (equals == std::string_view::npos) continue;
        std::string_view key = record.substr(0, equals);
        std::string value = unescape(record.substr(equals + 1));
        if (key == "check-leaks") options.check_leaks = true;
        else if (key == "io") options.libraries.io_path = value;
        else if (key == "sys") options.libraries.sys_path = value;
        else if (key == "plugin") options.libraries.extra.push_back(value);
    }
    return options;
}

// ---- the command line ----------------------------------------------------------------------------

constexpr const char* RUN_USAGE =
    "usage: vxhost run [--check-leaks] [--io LIBRARY] [--sys LIBRARY] [--plugin LIBRARY]... [SCRIPT [ARGUMENT...]]";

// Options come before the script; everything after the script is the script's.
bool parse_run_options(const std::vector<std::string>& args, RunOptions& options) {
    size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg == "--check-leaks") {
            options.check_leaks = true;
            continue;
        }
        std::string* target = nullptr;
        std::string name = arg.substr(0, arg.find('='));
        std::string extra;
        if (name == "--io") target = &options.libraries.io_path;
        else if (name == "--sys") target = &options.libraries.sys_path;
        else if (name == "--plugin") target = &extra;
        else if (arg.size() > 1 && arg[0] == '-') {
            report("unknown option " + arg + "\n" + RUN_USAGE);
            return false;
        } else {
            break;
        }
        if (arg.size() > name.size()) {
            *target = arg.substr(name.size() + 1);
        } else if (i + 1 < args.size()) {
            *target = args[++i];
        } else {
            report("option " + name + " needs a library (a path, or io / sys)");
            return false;
        }
        if (target == &extra) options.libraries.extra.push_back(extra);
    }
    if (i < args.size()) {
        options.script = args[i];
        options.script_args.assign(args.begin() + static_cast<long>(i) + 1, args.end());
    }
    return true;
}

// ---- running ---------------------------------------------------------------------------------------

// One line of standard input, read a byte at a time so that io.input() reads the lines after it.
std::optional<std::string> read_stdin_line() {
    std::string line;
    for (;;) {
        char c;
        ssize_t got = ::read(0, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return line.empty() ? std::nullopt : std::optional(line);
        if (c == '\n') return line;
        line += c;
    }
}

int run_statements_from_file(script::Runner& runner, const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        report("cannot read script " + path + ": " + std::strerror(errno));
        return STATUS_USAGE;
    }
    std::ostringstream source;
    source << file.rdbuf();
    script::ParsedScript parsed = script::parse_script(source.str());
    if (!parsed.errors.empty()) {
        for (const script::ParseError& error : parsed.errors) write_err(path + ":" + script::describe(error) + "\n");
        return STATUS_USAGE;
    }
    for (const script::Statement& statement : parsed.statements) {
        script::StepResult step = runner.execute(statement);
        if (step.kind == script::StepResult::Kind::Exit) return exit_status(step.exit_code);
        if (step.kind == script::StepResult::Kind::Failed) {
            write_err(path + ":" + std::to_string(statement.where.line) + ": error: " + step.message + "\n");
            return STATUS_FAILED;
        }
    }
    return 0;
}

// Statements one by one from standard input. At a terminal a prompt is shown and errors do not end
// the loop; otherwise the first error ends it, as in a script file.
int run_statements_from_stdin(script::Runner& runner) {
    bool interactive = ::isatty(0) == 1;
    for (uint32_t line_number = 1;; ++line_number) {
        if (interactive) write_err(">>> ");
        std::optional<std::string> line = read_stdin_line();
        if (!line) {
            if (interactive) write_err("\n");
            return 0;
        }
        script::ParsedLine parsed = script::parse_line(*line, line_number);
        if (parsed.error) {
            write_err("<stdin>:" + script::describe(*parsed.error) + "\n");
            if (interactive) continue;
            return STATUS_USAGE;
        }
        script::StepResult step = runner.execute(parsed.statement);
        if (step.kind == script::StepResult::Kind::Exit) return exit_status(step.exit_code);
        if (step.kind == script::StepResult::Kind::Failed) {
            if (interactive) {
                write_err("error: " + step.message + "\n");
                continue;
            }
            write_err("<stdin>:" + std::to_string(line_number) + ": error: " + step.message + "\n");
            return STATUS_FAILED;
        }
    }
}

// The io library keeps standard output line-buffered and does not write out a last partial line
// by itself; like a VM at its end, push it out with io.write(), which writes nothing and flushes.
void flush_io(const std::vector<std::unique_ptr<host::Plugin>>& modules) {
    for (const auto& module : modules) {
        if (module->name() != "io") continue;
        for (std::string_view function : module->function_names()) {
            if (function == "write") script::from_outcome(module->call("write"));
        }
    }
}

int run_in_this_process(const RunOptions& options) {
    bool loaded = false;
    std::vector<std::unique_ptr<host::Plugin>> modules = load_modules(options.libraries, loaded);
    if (!loaded) return STATUS_FAILED;
    LeakCheck leaks(options.check_leaks);
    leaks.arm();
    int status;
    {
        std::vector<const host::Plugin*> views;
        for (const auto& module : modules) views.push_back(module.get());
        script::Runner runner(views, [](std::string_view text) { write_out(text); });
        status = options.script == STDIN_SCRIPT ? run_statements_from_stdin(runner)
                                                : run_statements_from_file(runner, options.script);
        runner.clear();
    }
    flush_io(modules);
    return leaks.finish(status);
}

}  // namespace

int run_command(const std::vector<std::string>& args) {
    RunOptions options;
    if (!parse_run_options(args, options)) return STATUS_USAGE;
    std::vector<std::string> argv_strings = {options.script};
    argv_strings.insert(argv_strings.end(), options.script_args.begin(), options.script_args.end());
    std::vector<char*> argv;
    for (std::string& arg : argv_strings) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::setenv(OPTIONS_VARIABLE, encode(options).c_str(), 1);
    ::execv("/proc/self/exe", argv.data());
    int error = errno;
    ::unsetenv(OPTIONS_VARIABLE);
    report(std::string("cannot execute vxhost again (") + std::strerror(error) +
           "); the script runs here and sys.argv shows vxhost's own arguments");
    return run_in_this_process(options);
}

int run_reexecuted(const std::string& encoded_options, int argc, char** argv) {
    RunOptions options = decode(encoded_options);
    if (argc > 0 && argv[0] != nullptr) options.script = argv[0];
    return run_in_this_process(options);
}

}  // namespace vorlax::tool
