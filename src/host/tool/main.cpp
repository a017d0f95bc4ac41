// vxhost: inspect a vorlax plug-in, call one of its functions, or run a script of calls.
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/tool/tool.h"

namespace {

constexpr const char* USAGE =
    "usage: vxhost inspect LIBRARY\n"
    "       vxhost call [--check-leaks] LIBRARY FUNCTION [ARGUMENT...]\n"
    "       vxhost run [--check-leaks] [--io LIBRARY] [--sys LIBRARY] [--plugin LIBRARY]... [SCRIPT [ARGUMENT...]]\n"
    "       vxhost --version\n"
    "\n"
    "LIBRARY is the path of a plug-in, or io / sys for the libraries built beside vxhost (../lib).\n"
    "ARGUMENT of call is a literal (None, True, 1, 2.5, 1+2j, 'text', b'bytes', [..], (..), {..}) or\n"
    "NAME=literal. run reads SCRIPT, or standard input without one (or with -), one statement a line:\n"
    "  f = io.open('notes.txt', 'w')      f.write('hello\\n')      io.print(sys.argv, sep=', ')\n"
    "  ! io.open('missing.txt')           (a leading ! expects an error and shows it)\n"
    "sys.argv is [SCRIPT, ARGUMENT...]. --check-leaks ends with status 70 if any value the host built\n"
    "or any handle is still alive at the end. vxhost COMMAND --help describes one command.\n";

}  // namespace

// The command's exit status, checked once its output is all written (with_output_checked).
static int run_command_line(int argc, char** argv) {
    using namespace vorlax::tool;
    // A run command that has executed vxhost again, with the script's own argument vector.
    if (const char* options = std::getenv("VXHOST_RUN_OPTIONS")) {
        std::string copy = options;
        ::unsetenv("VXHOST_RUN_OPTIONS");  // before sys reads the environment
        return run_reexecuted(copy, argc, argv);
    }
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        (args.empty() ? write_err : write_out)(with_plugin_folder(USAGE));
        return args.empty() ? STATUS_USAGE : 0;
    }
    if (args[0] == "--version" || args[0] == "-V") return version_command();
    std::string command = args[0];
    args.erase(args.begin());
    if (command == "inspect") return inspect_command(args);
    if (command == "call") return call_command(args);
    if (command == "run") return run_command(args);
    report("unknown command '" + command + "'");
    write_err(with_plugin_folder(USAGE));
    return STATUS_USAGE;
}

int main(int argc, char** argv) {
    using namespace vorlax::tool;
    // A closed pipe on standard output is an error the writer sees (EPIPE), not the end of the
    // process: a script's print answers its IOError and the files it holds are still written out.
    // Kept across the re-execution of run.
    std::signal(SIGPIPE, SIG_IGN);
    // What the host library cannot answer through a result, it tells; the tool shows it.
    vorlax::host::set_notice_handler(
        [](const char* line, void*) { write_err(std::string("vorlax host: ") + line + "\n"); }, nullptr);
    return with_output_checked(run_command_line(argc, argv));
}
