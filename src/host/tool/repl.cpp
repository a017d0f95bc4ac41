// vxhost run at a terminal: statements typed one at a time, with line editing and a history kept in
// ~/.vxhost_history (libedit), a one-line banner and a `help` statement.
//
// Ctrl-C while a line is being typed drops that line and the session goes on: the tool catches
// SIGINT without restarting interrupted reads, so libedit's read of the next key fails with EINTR
// and the line editor hands back no line.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <histedit.h>
#include <pwd.h>
#include <string>
#include <unistd.h>

#include "host/script/script_parser.h"
#include "host/tool/tool.h"

namespace vorlax::tool {

namespace {

volatile sig_atomic_t g_interrupted = 0;

void on_interrupt(int) { g_interrupted = 1; }

const char* prompt(EditLine*) { return ">>> "; }

// ---- help ---------------------------------------------------------------------------------------------

// The tool's own description of the io and sys functions, shown for the functions a module's
// descriptor names; other functions are listed by name only.
struct FunctionHelp {
    std::string_view module;
    std::string_view function;
    std::string_view signature;
    std::string_view summary;
};

constexpr FunctionHelp FUNCTION_HELP[] = {
    {"io", "print", "print(*values, sep=' ', end='\\n', flush=False)", "write the values' texts to standard output"},
    {"io", "write", "write(*values, sep='', end='', flush=True)", "write the texts as they are; write() flushes"},
    {"io", "writeln", "writeln(*values, sep='', end='\\n', flush=True)", "write the texts and a line feed"},
    {"io", "eprint", "eprint(*values, sep=' ', end='\\n', flush=True)", "print to standard error"},
    {"io", "input", "input([prompt])", "show the prompt, read one line of standard input"},
    {"io", "open", "open(file, mode='r')", "open a text file ('r', 'w' or 'a'); answers a file handle"},
    {"sys", "exit", "exit(code=0)", "end the process with the code as its exit status"},
};

constexpr const char* STATEMENTS_HELP =
    "statements, one a line:\n"
    "  NAME = EXPRESSION        keep the value in a variable\n"
    "  EXPRESSION               evaluate it; a value other than None is shown as its repr\n"
    "  del NAME, ...            drop variables (a file handle writes out its buffer when its last holder goes)\n"
    "  ! STATEMENT              expect an error and show it\n"
    "  help                     this text\n"
    "expressions: None True False 12 0x1f 2.5 inf nan 1+2j 'text' b'bytes' (1, 2) [1, 2] {'k': 1} {1, 2} set(),\n"
    "  variables, MODULE.FUNCTION(VALUE, ..., NAME=VALUE), MODULE.ATTRIBUTE, HANDLE.METHOD(...), HANDLE.ATTRIBUTE\n"
    "keys: the arrows edit the line and recall earlier ones, Ctrl-C drops the line being typed, Ctrl-D leaves\n";

constexpr const char* HANDLE_HELP =
    "a file handle (what io.open answers):\n"
    "  read()                   the rest of the file\n"
    "  readline()               the next line with its line feed; '' at the end of the file\n"
    "  write(text)              buffer the text; answers its length in characters\n"
    "  close()                  write out the buffer and close the file\n"
    "  __enter__(), __exit__()  the context-manager methods\n"
    "  mode, name, closed       attributes\n";

const FunctionHelp* find_help(std::string_view module, std::string_view function) {
    for (const FunctionHelp& help : FUNCTION_HELP) {
        if (help.module == module && help.function == function) return &help;
    }
    return nullptr;
}

std::string help_text(const std::vector<const host::Plugin*>& modules) {
    std::string out = STATEMENTS_HELP;
    for (const host::Plugin* module : modules) {
        const PluginDescriptor& descriptor = module->descriptor();
        std::string name(module->name());
        out += "module " + name + " (" + (descriptor.version != nullptr ? descriptor.version : "no version") + "):\n";
        for (std::string_view function : module->function_names()) {
            const FunctionHelp* help = find_help(name, function);
            std::string line = "  " + name + "." + (help != nullptr ? std::string(help->signature) : std::string(function) + "(...)");
            if (help != nullptr) {
                if (line.size() < 56) line.resize(56, ' ');
                line += "  " + std::string(help->summary);
            }
            out += line + "\n";
        }
        if (descriptor.attr_count > 0 && descriptor.attrs != nullptr) {
            out += "  attributes:";
            for (uint32_t i = 0; i < descriptor.attr_count; ++i) {
                const char* attribute = descriptor.attrs[i].name;
                out += std::string(i == 0 ? " " : ", ") + name + "." + (attribute != nullptr ? attribute : "?");
            }
            out += "\n";
        }
        if (name == "io" && find_help("io", "open") != nullptr && descriptor.call_method != nullptr) out += HANDLE_HELP;
    }
    return out;
}

std::string banner(const std::vector<const host::Plugin*>& modules) {
    std::string out = std::string("vxhost ") + TOOL_VERSION + " (";
    for (const host::Plugin* module : modules) {
        const char* version = module->descriptor().version;
        out += std::string(module->name()) + " " + (version != nullptr ? version : "?") + ", ";
    }
    return out + "plug-in ABI " + std::to_string(PLUGIN_ABI_VERSION) + "): type help for the statements and functions, Ctrl-D to leave\n";
}

// ---- history ----------------------------------------------------------------------------------------------

std::string history_path() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
        const passwd* entry = ::getpwuid(::getuid());
        home = entry != nullptr ? entry->pw_dir : nullptr;
    }
    return home != nullptr ? std::string(home) + "/.vxhost_history" : std::string();
}

bool is_blank(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

std::string_view trimmed(std::string_view line) {
    size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    size_t last = line.find_last_not_of(" \t\r");
    return line.substr(first, last - first + 1);
}

// The line editor and its history, given back on every way out.
class LineEditor {
public:
    LineEditor() : m_history(history_init()), m_path(history_path()) {
        HistEvent event;
        history(m_history, &event, H_SETSIZE, 1000);
        history(m_history, &event, H_SETUNIQUE, 1);
        if (!m_path.empty()) history(m_history, &event, H_LOAD, m_path.c_str());
        // Prompts and editing go to standard error, so standard output holds only the session's output.
        m_editor = el_init("vxhost", stdin, stderr, stderr);
        el_set(m_editor, EL_EDITOR, "emacs");
        el_set(m_editor, EL_PROMPT, prompt);
        el_set(m_editor, EL_HIST, history, m_history);
        el_set(m_editor, EL_SIGNAL, 0);

        struct sigaction action {};
        action.sa_handler = on_interrupt;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART: the interrupted read returns EINTR
        ::sigaction(SIGINT, &action, &m_previous_interrupt);
    }

    ~LineEditor() {
        ::sigaction(SIGINT, &m_previous_interrupt, nullptr);
        el_end(m_editor);
        history_end(m_history);
    }

    LineEditor(const LineEditor&) = delete;
    LineEditor& operator=(const LineEditor&) = delete;

    enum class Got { Line, Interrupted, End };

    Got read(std::string& line) {
        g_interrupted = 0;
        int count = 0;
        const char* text = el_gets(m_editor, &count);
        if (text == nullptr || count <= 0) {
            if (g_interrupted != 0 || (count < 0 && errno == EINTR)) {
                el_reset(m_editor);  // drops the half-typed line
                return Got::Interrupted;
            }
            return Got::End;
        }
        line.assign(text, static_cast<size_t>(count));
        if (!line.empty() && line.back() == '\n') line.pop_back();
        return Got::Line;
    }

    // Adds the line to the history and writes the history file at once, so an exit keeps it.
    void remember(const std::string& line) {
        if (is_blank(line)) return;
        HistEvent event;
        history(m_history, &event, H_ENTER, line.c_str());
        if (!m_path.empty()) history(m_history, &event, H_SAVE, m_path.c_str());
    }

private:
    History* m_history;
    std::string m_path;
    EditLine* m_editor = nullptr;
    struct sigaction m_previous_interrupt {};
};

}  // namespace

int run_interactive(Session& session, script::Runner& runner) {
    LineEditor editor;
    write_err(banner(session.modules()));
    std::string line;
    for (uint32_t line_number = 1;;) {
        session.flush_io();  // the prompt comes after what io has buffered
        switch (editor.read(line)) {
        case LineEditor::Got::End: write_err("\n"); return 0;
        case LineEditor::Got::Interrupted: write_err("^C\n"); continue;
        case LineEditor::Got::Line: break;
        }
        editor.remember(line);
        if (trimmed(line) == "help") {
            write_out(help_text(session.modules()));
            ++line_number;
            continue;
        }
        script::ParsedLine parsed = script::parse_line(line, line_number++);
        if (parsed.error) {
            write_err("<stdin>:" + script::describe(*parsed.error) + "\n");
            continue;
        }
        if (Result<> step = runner.execute(parsed.statement); !step) {
            if (step.error().is_exit()) return exit_status(step.error().exit_code());
            session.flush_io();
            write_err("error: " + failure_text(step.error()) + "\n");
        }
    }
}

}  // namespace vorlax::tool
