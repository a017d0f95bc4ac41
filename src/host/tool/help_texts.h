// What vxhost shows for --help and for COMMAND --help, kept in one place: the tool prints these texts
// and the build writes the manual page vxhost(1) from them (src/docgen/vxhost_manpage.cpp), so the
// page and the tool cannot tell different stories. Header-only, so the page's writer needs nothing
// of the tool but this file.
#pragma once

#include <string>
#include <string_view>

namespace vorlax::tool {

// Holds the tool's help as plain constants, a general usage text and one text for each command,
// with a table that pairs command names with texts and two helpers that derive strings from them.
// The texts follow a layout the helpers depend on: a command's text starts with its complete usage
// line, which first_line cuts out, and the library folder is spelled exactly "(../lib)", which the
// folder replacement searches for. Rewording either changes what the helpers return. Doubled
// backslashes are there so that a reader sees \n in a sample line instead of a line break.
inline constexpr const char* USAGE =
    "usage: vxhost inspect LIBRARY\n"
    "       vxhost call [--check-leaks] LIBRARY FUNCTION [ARGUMENT...]\n"
    "       vxhost run [--check-leaks] [--io LIBRARY] [--sys LIBRARY] [--plugin LIBRARY]... [SCRIPT [ARGUMENT...]]\n"
    "       vxhost help [--io LIBRARY] [--sys LIBRARY] [--plugin LIBRARY]... [NAME]\n"
    "       vxhost --version\n"
    "\n"
    "LIBRARY is the path of a plug-in, or io / sys for the libraries built beside vxhost (../lib).\n"
    "ARGUMENT of call is a literal (None, True, 1, 2.5, 1+2j, 'text', b'bytes', [..], (..), {..}) or\n"
    "NAME=literal. run reads SCRIPT, or standard input without one (or with -), one statement a line:\n"
    "  f = io.open('notes.txt', 'w')      f.write('hello\\n')      io.print(sys.argv, sep=', ')\n"
    "  ! io.open('missing.txt')           (a leading ! expects an error and shows it)\n"
    "sys.argv is [SCRIPT, ARGUMENT...]. --check-leaks ends with status 70 if any value the host built\n"
    "or any handle is still alive at the end. vxhost COMMAND --help describes one command.\n"
    "help shows the statements and the modules' functions, or the part NAME names (io.print, file.write).\n";

// The folder in the LIBRARY line is one of the places that with_installed_plugin_folder rewrites,
// so its parentheses belong to the searched text and must stay directly around the path.
inline constexpr const char* INSPECT_HELP =
    "usage: vxhost inspect LIBRARY\n"
    "\n"
    "Loads a plug-in as the VM does (dlopen, then vorlax_plugin_init with the host's table) and shows\n"
    "its descriptor: the magic and ABI version it was checked for, its module name and version, each\n"
    "attribute with its value and kind, the functions it names, and which callbacks it sets; then the\n"
    "parameters of each function and handle method from the signatures table the library exports\n"
    "beside its descriptor (vorlax_plugin_signatures), or name(...) where it exports none.\n"
    "A library that cannot be loaded, or whose descriptor is wrong, is an error (status 1).\n"
    "\n"
    "  LIBRARY      a plug-in's path, or io / sys for the libraries built beside vxhost (../lib)\n"
    "  -h, --help   this text\n";

// The usage line here is spelled out a second time in call_command, which reports it when words
// are missing, so a change to the options or their order has to be made in both places. The
// statuses described are those call_with and show_result produce: 0 with a repr for a result, the
// failure status for an error, and the requested status for an exit.
inline constexpr const char* CALL_HELP =
    "usage: vxhost call [--check-leaks] LIBRARY FUNCTION [ARGUMENT...]\n"
    "\n"
    "Loads one plug-in and calls one of its functions once, as the VM would, then shows the result\n"
    "as its repr (None included) on standard output, or the error on standard error (status 1).\n"
    "A module's exit request ends vxhost with that status.\n"
    "\n"
    "  LIBRARY    a plug-in's path, or io / sys for the libraries built beside vxhost (../lib)\n"
    "  FUNCTION   a function the plug-in's descriptor names (vxhost inspect LIBRARY lists them)\n"
    "  ARGUMENT   a literal: None, True, 1, 0x1f, 2.5, inf, 1+2j, 'text', b'bytes', (1,), [1], {'k': 1},\n"
    "             {1}, set(); or NAME=literal for a keyword argument. Quote them for the shell:\n"
    "               vxhost call io print \"'hello'\" 42 \"sep=', '\"\n"
    "\n"
    "options:\n"
    "  --check-leaks   end with status 70 if a value the host built or a handle is still alive\n"
    "  -h, --help      this text\n";

// The statement forms and keys listed here are also described by STATEMENTS_HELP in help.cpp,
// which the help statement prints, so a change to the script language touches both. This text has
// no "(../lib)" in it, and with_installed_plugin_folder returns it unchanged.
inline constexpr const char* RUN_HELP =
    "usage: vxhost run [--check-leaks] [--io LIBRARY] [--sys LIBRARY] [--plugin LIBRARY]... [SCRIPT [ARGUMENT...]]\n"
    "\n"
    "Runs a script of calls against the io and sys plug-ins, one statement a line, as the VM would:\n"
    "  f = io.open('notes.txt', 'w')     keep a value in a variable\n"
    "  f.write('hello\\n')                a bare expression: a value other than None is shown as its repr\n"
    "  ! io.open('missing.txt')          a leading ! expects an error and shows it\n"
    "  del f                             drop a variable (a file handle writes out its buffer)\n"
    "Without SCRIPT (or with -) the statements come from standard input. At a terminal that is an\n"
    "interactive session with line editing, history (~/.vxhost_history) and a help statement; errors\n"
    "do not end it, Ctrl-C drops the line being typed and Ctrl-D leaves.\n"
    "\n"
    "The script sees sys.argv == [SCRIPT, ARGUMENT...]. The first error ends it with status 1 and\n"
    "SCRIPT:LINE:COLUMN: error: MESSAGE; a parse error anywhere stops it before it runs (status 2);\n"
    "sys.exit(n) ends it with status n. Text io still holds at the end that cannot be written out\n"
    "(a full disk, a closed pipe) is an error too: SCRIPT: error: MESSAGE, and status 1.\n"
    "\n"
    "options:\n"
    "  --io LIBRARY       the io plug-in to use (a path, or io for the one built beside vxhost)\n"
    "  --sys LIBRARY      the sys plug-in to use\n"
    "  --plugin LIBRARY   load one more plug-in, reachable by its module name (repeatable)\n"
    "  --check-leaks      end with status 70 if a value the host built or a handle is still alive\n"
    "  -h, --help         this text\n";

// help_command takes its usage line from this text at compile time and appends it to its option
// errors, so the first line has to remain a full usage line. The NAME forms mirror the lookup in
// help_text: `io.print` splits into two parts and is sought in module io, `file.write` falls
// through to the kinds of handle when no module is called file, and `io.file.write` has three
// parts and goes straight to that module's kind.
inline constexpr const char* HELP_HELP =
    "usage: vxhost help [--io LIBRARY] [--sys LIBRARY] [--plugin LIBRARY]... [NAME]\n"
    "\n"
    "Shows what the help statement of an interactive run shows: the statements of a script, then each\n"
    "module's functions with their parameters and a line on each, its attributes, and the methods and\n"
    "attributes of its kinds of handle. The parameters come from the signatures table a plug-in exports\n"
    "beside its descriptor (vorlax_plugin_signatures); a plug-in without one shows its functions as\n"
    "name(...). With NAME, only the part of that text that NAME names, under its heading:\n"
    "  io           a module: its functions, attributes and kinds of handle\n"
    "  io.print     a function, or an attribute such as sys.argv\n"
    "  file         a kind of handle: its methods and attributes (io.file when modules share the name)\n"
    "  file.write   a method or an attribute of a kind of handle (io.file.write)\n"
    "A library that cannot be loaded is an error (status 1); so is a NAME that names nothing, with\n"
    "status 2 and the closest name there is.\n"
    "\n"
    "options:\n"
    "  --io LIBRARY       the io plug-in to describe (a path, or io for the one built beside vxhost)\n"
    "  --sys LIBRARY      the sys plug-in to describe\n"
    "  --plugin LIBRARY   describe one more plug-in too (repeatable)\n"
    "  -h, --help         this text\n";

// The first line of a text without its line feed: a command's usage line.
constexpr std::string_view first_line(std::string_view text) { return text.substr(0, text.find('\n')); }

// Each command with the text of its --help, in the order the usage lists them.
struct CommandHelp {
    // The word typed after vxhost, without the program's name.
    const char* name;
    // Points at one of the constants above, which live for the whole program, so an entry owns
    // nothing and needs no release.
    const char* text;
};
// The array's size comes from its entries, so a new command needs a row here as well as its text,
// placed where USAGE lists it. The --version form in USAGE is not a command with help of its own
// and has no row.
inline constexpr CommandHelp COMMAND_HELP[] = {
    {"inspect", INSPECT_HELP},
    {"call", CALL_HELP},
    {"run", RUN_HELP},
    {"help", HELP_HELP},
};

// `help` with each "(../lib)", the folder of the libraries beside a vxhost in the build folder,
// replaced by "(../lib/vorlax/plugins)", the plug-in folder of an installed vxhost.
inline std::string with_installed_plugin_folder(std::string_view help) {
    // A copy is needed because the replacements change the length in place, while the view may
    // refer to a constant.
    std::string text(help);
    // The closing parenthesis is part of the search text, so a path that already continues, such
    // as "(../lib/vorlax/plugins)", is not matched and a second pass changes nothing.
    constexpr std::string_view built = "(../lib)", installed = "(../lib/vorlax/plugins)";
    // The condition stores the position of the next match in `at`, and the step then moves past
    // the inserted text. A match at 10 replaces 8 characters with 23, and the search resumes at
    // 33. Text without a match, or empty text, ends the loop at once.
    for (size_t at = 0; (at = text.find(built, at)) != std::string::npos; at += installed.size())
        text.replace(at, built.size(), installed);
    return text;
}

}  // namespace vorlax::tool
