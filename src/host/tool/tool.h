// vxhost, the command-line face of the host: inspect a plug-in, call one of its functions, run a
// script of calls against the io and sys libraries, or describe them. Shared pieces of the commands.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/lib/plugin_host.h"
#include "host/lib/plugin_signatures.h"
#include "host/script/script_runner.h"
#include "vorlax/signatures.h"

namespace vorlax::host::script {}

namespace vorlax::tool {

namespace script = host::script;

// Exit statuses of the tool itself (a script's sys.exit(n) gives n).
inline constexpr int STATUS_FAILED = 1;       // an error result, a library that cannot be loaded
inline constexpr int STATUS_USAGE = 2;        // bad command line, unreadable or unparsable script
inline constexpr int STATUS_LEAKED = 70;      // --check-leaks found values or handles still alive

inline constexpr const char* TOOL_VERSION = VXHOST_VERSION;  // the project's version, from the build

// Writes all of `text` to file descriptor 1 or 2, unbuffered, so the tool's lines and the io
// library's own output reach the terminal in the order they were made.
void write_out(std::string_view text);
void write_err(std::string_view text);
// "vxhost: " + message + "\n" on standard error.
void report(std::string_view message);
// A command's exit status once its output is all written: a status of 0 becomes STATUS_FAILED when
// a write of the tool's own to standard output (reported on standard error) or to standard error
// failed. A failed command keeps its status and its own message.
int with_output_checked(int status);

// Where the plug-ins come from.
struct LibraryOptions {
    std::string io_path;                    // empty: the io library built beside vxhost
    std::string sys_path;                   // empty: the sys library built beside vxhost
    std::vector<std::string> extra;         // more plug-ins, reachable by their module names
};

// What take_library_option made of one argument.
enum class LibraryOption { Taken, NotOne, Failed };
// Takes args[i] into `libraries` when it is --io, --sys or --plugin with its LIBRARY after '=' or as
// the next argument (`i` then moves past that one); reports an option without its LIBRARY (Failed).
// Answers NotOne, touching nothing, for any other argument.
LibraryOption take_library_option(const std::vector<std::string>& args, size_t& i, LibraryOptions& libraries);

// The path of a plug-in given as a path (anything with a '/' or ending in ".so") or as a module name
// ("io", "sys"), which is looked up beside the executable: in the plug-in folder of an installed
// vxhost (../lib/vorlax/plugins), then ../lib, ./lib and the executable's own folder. The failure, when nothing is found, says where it looked.
Result<std::string> resolve_library(std::string_view name_or_path);

// `help` with its "(../lib)", the folder of the libraries beside a vxhost in the build folder,
// replaced by the folder where this vxhost looks first: ../lib/vorlax/plugins for an installed one.
std::string with_plugin_folder(std::string_view help);

// Loads every plug-in of `options` (io and sys first); the failure is the first one's reason.
Result<std::vector<std::unique_ptr<host::Plugin>>> load_modules(const LibraryOptions& options);

// The loaded modules of one run, and the way to push out what io has buffered for standard output.
class Session {
public:
    explicit Session(const std::vector<std::unique_ptr<host::Plugin>>& modules);
    explicit Session(std::vector<const host::Plugin*> modules);
    const std::vector<const host::Plugin*>& modules() const { return m_modules; }
    // Calls io.write() with no arguments, which writes nothing and flushes io's standard output, so
    // that what the tool writes next never overtakes text io has buffered. The first failure is
    // kept for `finish`: text io could not write out is never lost without a word.
    void flush_io();
    // Writes out io's buffer a last time; when that or an earlier flush failed, shows
    // "LABEL: error: MESSAGE" on standard error and answers STATUS_FAILED in place of a status of 0.
    int finish(std::string_view label, int status);

private:
    std::vector<const host::Plugin*> m_modules;
    const host::Plugin* m_io = nullptr;  // the io module, when one with a write function is loaded
    std::optional<std::string> m_flush_failure;
};

// The one io module among `modules` that has a write function, or null.
const host::Plugin* find_io(const std::vector<const host::Plugin*>& modules);

// Counts the host's live blocks from the moment it is armed; `verify` reports and answers false
// when some are still alive.
class LeakCheck {
public:
    explicit LeakCheck(bool enabled) : m_enabled(enabled) {}
    void arm();
    bool verify() const;
    // `status`, or STATUS_LEAKED when the check is enabled and fails.
    int finish(int status) const { return verify() ? status : STATUS_LEAKED; }

private:
    bool m_enabled;
    int64_t m_baseline = 0;
};

// The exit status for a module's exit request: the low 8 bits of the code, as the system keeps them.
int exit_status(int64_t code);

// What help shows (help.cpp): the statements, then each module's functions with their parameters and
// summaries, its attributes and its kinds of handle with their methods and attributes.
std::string help_text(const std::vector<const host::Plugin*>& modules);
// The part of that text that `name` names, under its heading: a module (io), a function or attribute
// of one (io.print, sys.argv), a kind of handle (file, or io.file) or a member of one (file.write,
// io.file.write). A name that names nothing is a failure that says so, with the closest name.
Result<std::string> help_text(const std::vector<const host::Plugin*>& modules, std::string_view name);

// The signatures table a loaded plug-in exports beside its descriptor (host/lib/plugin_signatures.h).
using host::find_signatures;
using host::SignatureLookup;
// The entry of `table` (may be null) for the function `name`, or null.
const FunctionSignature* find_function(const PluginSignatures* table, std::string_view name);
// A function or method in the call form: `print(*values, sep=' ', end='\n', file=None, flush=False)`.
std::string call_form(const FunctionSignature& function);
// The call form of `function` from `table`, or `function(...)` when the table does not list it.
std::string call_form(const PluginSignatures* table, std::string_view function);

// The commands, given the arguments after their name; each answers the process's exit status.
int inspect_command(const std::vector<std::string>& args);
int call_command(const std::vector<std::string>& args);
// Executes vxhost again with the argument vector SCRIPT ARGUMENT... (what sys shows as argv) and
// runs the script there; runs it in this process only if that fails.
int run_command(const std::vector<std::string>& args);
// help_text for io, sys and the plug-ins of --plugin, whole or the part NAME names.
int help_command(const std::vector<std::string>& args);
// Statements typed at a terminal: line editing and history, a banner, `help [NAME]`; errors do not end the
// session, Ctrl-C drops the line being typed, end of input (Ctrl-D) ends it.
int run_interactive(Session& session, script::Runner& runner);
// The tool's version, the versions of the libraries it finds and the plug-in ABI it speaks.
int version_command();
// The run command inside the re-executed process: options from the environment, the script and its
// arguments from argv.
int run_reexecuted(const std::string& encoded_options, int argc, char** argv);

}  // namespace vorlax::tool
