// vxhost run: a script of calls, from a file or statement by statement from standard input.
//
// sys takes its argv from the process's argument vector when the library is loaded, so for the
// script to see itself and its own arguments there (sys.argv == [SCRIPT, ARG...]), `run` executes
// vxhost again with exactly that argument vector, handing its options over in the environment
// variable below, which the new process removes before it loads anything.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "host/script/script_parser.h"
#include "host/script/script_runner.h"
#include "host/tool/help_texts.h"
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
    bool help = false;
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

constexpr std::string_view RUN_USAGE = first_line(RUN_HELP);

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
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            return true;
        }
        LibraryOption taken = take_library_option(args, i, options.libraries);
        if (taken == LibraryOption::Failed) return false;
        if (taken == LibraryOption::Taken) continue;
        if (arg.size() > 1 && arg[0] == '-') {
            report("unknown option " + arg + "\n" + std::string(RUN_USAGE));
            return false;
        }
        break;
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

// The whole file at `path`; a folder cannot be read as a script (EISDIR).
Result<std::string> read_script(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(Failure::os(errno));
    std::string source;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        return fail(Failure::os(EISDIR));
    }
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            int error = errno;
            ::close(fd);
            return fail(Failure::os(error));
        }
        if (got == 0) break;
        source.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return source;
}

// "SCRIPT:LINE:COLUMN: error: MESSAGE", after what io has buffered for standard output.
void report_failure(Session& session, const std::string& label, const Failure& failure) {
    session.flush_io();
    write_err(label + ":" + std::to_string(failure.line()) + ":" + std::to_string(failure.column()) +
              ": error: " + failure_text(failure) + "\n");
}

int run_statements_from_file(Session& session, script::Runner& runner, const std::string& path) {
    Result<std::string> source = read_script(path);
    if (!source) {
        // The system's description alone, without its number.
        report("cannot read script " + path + ": " + os_error_description(source.error().os_error()));
        return STATUS_USAGE;
    }
    script::ParsedScript parsed = script::parse_script(*source);
    if (!parsed.errors.empty()) {
        for (const script::ParseError& parse_error : parsed.errors) write_err(path + ":" + script::describe(parse_error) + "\n");
        return STATUS_USAGE;
    }
    for (const script::Statement& statement : parsed.statements) {
        if (Result<> step = runner.execute(statement); !step) {
            if (step.error().is_exit()) return exit_status(step.error().exit_code());
            report_failure(session, path, step.error());
            return STATUS_FAILED;
        }
    }
    return 0;
}

// Statements one by one from standard input that is not a terminal: the first error ends the run,
// as in a script file.
int run_statements_from_stdin(Session& session, script::Runner& runner) {
    for (uint32_t line_number = 1;; ++line_number) {
        std::optional<std::string> line = read_stdin_line();
        if (!line) return 0;
        script::ParsedLine parsed = script::parse_line(*line, line_number);
        if (parsed.error) {
            session.flush_io();
            write_err("<stdin>:" + script::describe(*parsed.error) + "\n");
            return STATUS_USAGE;
        }
        if (Result<> step = runner.execute(parsed.statement); !step) {
            if (step.error().is_exit()) return exit_status(step.error().exit_code());
            report_failure(session, "<stdin>", step.error());
            return STATUS_FAILED;
        }
    }
}

int run_in_this_process(const RunOptions& options) {
    Result<std::vector<std::unique_ptr<host::Plugin>>> loaded = load_modules(options.libraries);
    if (!loaded) {
        report(failure_text(loaded.error()));
        return STATUS_FAILED;
    }
    std::vector<std::unique_ptr<host::Plugin>> modules = std::move(loaded).value();
    LeakCheck leaks(options.check_leaks);
    leaks.arm();
    int status;
    Session session(modules);
    {
        // What the script shows comes after what io has buffered for standard output.
        script::Runner runner(session.modules(), [&session](std::string_view text) {
            session.flush_io();
            write_out(text);
        });
        if (options.script != STDIN_SCRIPT) status = run_statements_from_file(session, runner, options.script);
        else if (::isatty(0) == 1) status = run_interactive(session, runner);
        else status = run_statements_from_stdin(session, runner);
        runner.clear();  // files the script still holds are written out and closed here
    }
    // The io library does not write out a last partial line by itself; like a VM at its end, the
    // tool pushes it out, and a failure to do so is the run's error.
    const std::string label = options.script == STDIN_SCRIPT ? "<stdin>" : options.script;
    return leaks.finish(session.finish(label, status));
}

}  // namespace

int run_command(const std::vector<std::string>& args) {
    RunOptions options;
    if (!parse_run_options(args, options)) return STATUS_USAGE;
    if (options.help) {
        write_out(RUN_HELP);
        return 0;
    }
    std::vector<std::string> argv_strings = {options.script};
    argv_strings.insert(argv_strings.end(), options.script_args.begin(), options.script_args.end());
    std::vector<char*> argv;
    for (std::string& arg : argv_strings) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::setenv(OPTIONS_VARIABLE, encode(options).c_str(), 1);
    ::execv("/proc/self/exe", argv.data());
    int error = errno;
    ::unsetenv(OPTIONS_VARIABLE);
    report(std::string("cannot execute vxhost again (") + os_error_description(error) +
           "); the script runs here and sys.argv shows vxhost's own arguments");
    return run_in_this_process(options);
}

int run_reexecuted(const std::string& encoded_options, int argc, char** argv) {
    RunOptions options = decode(encoded_options);
    if (argc > 0 && argv[0] != nullptr) options.script = argv[0];
    return run_in_this_process(options);
}

}  // namespace vorlax::tool
