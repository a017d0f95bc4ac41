// vxhost: inspect a vorlax plug-in, call one of its functions, run a script of calls, or show what
// the plug-ins hold.
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/tool/help_texts.h"
#include "host/tool/tool.h"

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
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        (args.empty() ? write_err : write_out)(with_plugin_folder(USAGE));
        return args.empty() ? STATUS_USAGE : 0;
    }
    if (args[0] == "--version" || args[0] == "-V") return version_command();
    std::string command = args[0];
    args.erase(args.begin());
    if (command == "inspect") return inspect_command(args);
    if (command == "call") return call_command(args);
    if (command == "run") return run_command(args);
    if (command == "help") return help_command(args);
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
