// vxhost run at a terminal: statements typed one at a time, with line editing and a history kept in
// ~/.vxhost_history (libedit), a one-line banner and a `help [NAME]` statement (help.cpp).
//
// Ctrl-C while a line is being typed drops that line and the session goes on: the tool catches
// SIGINT without restarting interrupted reads, so libedit's read of the next key fails with EINTR
// and the line editor hands back no line.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <histedit.h>
#include <optional>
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

// The NAME of a line `help` or `help NAME` (empty for the first), where NAME is a dotted name; nothing
// for any other line, which is a statement (`help = 1` keeps a value in a variable named help).
std::optional<std::string_view> help_request(std::string_view line) {
    if (line == "help") return std::string_view();
    if (!line.starts_with("help ") && !line.starts_with("help\t")) return std::nullopt;
    std::string_view name = trimmed(line.substr(4));
    bool dotted_name = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return c == '.' || c == '_' || std::isalnum(static_cast<unsigned char>(c));
    });
    return dotted_name ? std::optional(name) : std::nullopt;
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
        if (std::optional<std::string_view> name = help_request(trimmed(line))) {
            if (name->empty()) {
                write_out(help_text(session.modules()));
            } else if (Result<std::string> part = help_text(session.modules(), *name)) {
                write_out(*part);
            } else {
                write_err("error: " + failure_text(part.error()) + "\n");
            }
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
