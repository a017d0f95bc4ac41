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

// `line`, then two spaces and the summary, the summary starting at column `column` when the line
// is shorter; the line alone when there is no summary. For the handles' methods, which are short.
std::string with_summary(std::string line, size_t column, const char* summary) {
    if (summary == nullptr || *summary == '\0') return line + "\n";
    if (line.size() < column) line.resize(column, ' ');
    return line + "  " + summary + "\n";
}

// The kinds of handle of a module's table: their methods in the call form and their attributes.
std::string handle_help(const std::string& module, const PluginSignatures& table) {
    std::string out;
    for (uint32_t h = 0; h < table.handle_count && table.handles != nullptr; ++h) {
        const HandleSignature& handle = table.handles[h];
        out += module + " " + (handle.name != nullptr ? handle.name : "?") + " handles";
        out += handle.summary != nullptr ? std::string(" (") + handle.summary + "):\n" : std::string(":\n");
        for (uint32_t m = 0; m < handle.method_count && handle.methods != nullptr; ++m) {
            out += with_summary("  " + call_form(handle.methods[m]), 25, handle.methods[m].summary);
        }
        if (handle.attr_count > 0 && handle.attr_names != nullptr) {
            out += "  attributes:";
            for (uint32_t a = 0; a < handle.attr_count; ++a) {
                out += std::string(a == 0 ? " " : ", ") + (handle.attr_names[a] != nullptr ? handle.attr_names[a] : "?");
            }
            out += "\n";
        }
    }
    return out;
}

// The statements, then each module: its functions with their parameters and summaries from the
// signatures table the plug-in exports (name(...) for a function it does not describe), its
// attributes, and the methods and attributes of its handles.
std::string help_text(const std::vector<const host::Plugin*>& modules) {
    std::string out = STATEMENTS_HELP;
    for (const host::Plugin* module : modules) {
        const PluginDescriptor& descriptor = module->descriptor();
        const PluginSignatures* table = find_signatures(*module).table;
        std::string name(module->name());
        out += "module " + name + " (" + (descriptor.version != nullptr ? descriptor.version : "no version") + "):\n";
        for (std::string_view function : module->function_names()) {
            // The signature on a line of its own (some are long), its summary indented below it.
            out += "  " + name + "." + call_form(table, function) + "\n";
            const FunctionSignature* signature = find_function(table, function);
            if (signature != nullptr && signature->summary != nullptr && *signature->summary != '\0') {
                out += std::string("      ") + signature->summary + "\n";
            }
        }
        if (descriptor.attr_count > 0 && descriptor.attrs != nullptr) {
            out += "  attributes:";
            for (uint32_t i = 0; i < descriptor.attr_count; ++i) {
                const char* attribute = descriptor.attrs[i].name;
                out += std::string(i == 0 ? " " : ", ") + name + "." + (attribute != nullptr ? attribute : "?");
            }
            out += "\n";
        }
        if (table != nullptr) out += handle_help(name, *table);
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
