// Writes the manual page vxhost(1) from the texts vxhost itself shows for --help and for each
// COMMAND --help (host/tool/help_texts.h), as an installed vxhost shows them, so the page cannot say
// anything else. The build runs it; `cmake --install` puts the page in share/man/man1.
//
//     vorlax_vxhost_manpage OUTPUT VERSION
//     vorlax_vxhost_manpage --text FILE OUTPUT    a page whose one section is FILE's text, read as a
//                                                 help text is (for the tests of the rules below)
//
// The help texts are laid out for a terminal of about 100 columns; the page lets man fill them to
// its own width. Each text is read line by line:
//   - a line that is not indented is prose, filled into a paragraph with the prose lines after it;
//     an empty line ends the paragraph;
//   - an indented line of two columns (TERM, two or more spaces, DESCRIPTION) is an entry of a list
//     (.TP); a line indented to its description's column goes on with the description, and a line
//     indented further (an example) is kept as it is;
//   - any other indented line (one column, or several, as a row of examples) is kept as it is, a
//     column a line.
// Every character that roff would read as markup is escaped: backslashes, hyphens (\-, which man
// never breaks a line at or turns into a hyphen), quotes, and a '.' or '\'' that begins a line.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/tool/help_texts.h"

namespace {

using vorlax::tool::COMMAND_HELP;
using vorlax::tool::USAGE;
using vorlax::tool::with_installed_plugin_folder;

// After .TH: no hyphenation (a word of the help texts stays whole), lines filled but not justified.
constexpr const char* LAYOUT = ".nh\n.ad l\n";

// A line of text as roff shows it, whatever characters it holds.
std::string escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\e"; break;
        case '-': out += "\\-"; break;
        case '\'': out += "\\(aq"; break;
        case '`': out += "\\(ga"; break;
        case '~': out += "\\(ti"; break;
        case '^': out += "\\(ha"; break;
        default: out += c;
        }
    }
    // A leading '.' would make the line a request ('\'' no longer leads: it became \(aq).
    if (!out.empty() && out[0] == '.') out.insert(0, "\\&");
    return out;
}

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return lines;
}

size_t indent_of(std::string_view line) {
    size_t indent = line.find_first_not_of(' ');
    return indent == std::string_view::npos ? line.size() : indent;
}

// The columns of an indented line: the pieces between runs of two or more spaces, each with the
// column it starts at.
std::vector<std::pair<size_t, std::string_view>> columns_of(std::string_view line) {
    std::vector<std::pair<size_t, std::string_view>> columns;
    size_t at = indent_of(line);
    while (at < line.size()) {
        size_t gap = line.find("  ", at);
        size_t end = gap == std::string_view::npos ? line.size() : gap;
        columns.emplace_back(at, line.substr(at, end - at));
        if (gap == std::string_view::npos) break;
        at = line.find_first_not_of(' ', gap);
        if (at == std::string_view::npos) break;
    }
    return columns;
}

// One help text (or a part of one) as the body of a section.
class Body {
public:
    std::string finish() {
        keep_as_is(false);
        return m_out;
    }

    void add(std::string_view line) {
        size_t indent = indent_of(line);
        if (indent == line.size()) {  // an empty line ends what came before it
            keep_as_is(false);
            m_state = State::Gap;
            return;
        }
        if (indent == 0) {
            keep_as_is(false);
            if (m_state != State::Prose && m_state != State::Start) emit(".PP");
            emit(escaped(line));
            m_state = State::Prose;
            return;
        }
        if (m_state == State::Entry && indent >= m_description_column) {
            // The description goes on; a line indented further is an example within it.
            keep_as_is(indent > m_description_column);
            emit(escaped(indent > m_description_column ? line.substr(m_description_column) : line.substr(indent)));
            return;
        }
        std::vector<std::pair<size_t, std::string_view>> columns = columns_of(line);
        if (columns.size() == 2) {
            keep_as_is(false);
            // Terms of up to a few words sit beside their descriptions; longer ones above them.
            size_t width = columns[1].first - indent;
            emit(".TP " + std::to_string(width <= 24 ? width : 4) + "n");
            emit(escaped(columns[0].second));
            emit(escaped(columns[1].second));
            m_state = State::Entry;
            m_description_column = columns[1].first;
            return;
        }
        if (m_state != State::Verbatim) {
            keep_as_is(false);
            emit(m_state == State::Start ? ".RS 4n" : ".PP\n.RS 4n");
            m_indented = true;
        }
        keep_as_is(true);
        for (const auto& column : columns) emit(escaped(column.second));
        m_state = State::Verbatim;
    }

private:
    enum class State { Start, Prose, Entry, Verbatim, Gap };

    void emit(std::string_view line) {
        m_out += line;
        m_out += '\n';
    }

    // Starts or ends a stretch of lines that man shows as they are (no filling).
    void keep_as_is(bool on) {
        if (on == m_as_is) return;
        emit(on ? ".nf" : ".fi");
        m_as_is = on;
        if (!on && m_indented) {
            emit(".RE");
            m_indented = false;
        }
    }

    std::string m_out;
    State m_state = State::Start;
    size_t m_description_column = 0;
    bool m_as_is = false;
    bool m_indented = false;
};

std::string body_of(std::string_view text) {
    Body body;
    for (std::string_view line : lines_of(text)) body.add(line);
    return body.finish();
}

// A list of TERM and description entries (for the sections that are not help texts).
std::string entries(std::initializer_list<std::pair<const char*, const char*>> items) {
    std::string out;
    for (auto [term, description] : items) {
        out += ".TP\n.B " + escaped(term) + "\n" + escaped(description) + "\n";
    }
    return out;
}

std::string page(const std::string& version) {
    // The general usage as installed: its usage lines are the synopsis, the rest the description.
    std::string usage = with_installed_plugin_folder(USAGE);
    size_t blank = usage.find("\n\n");
    std::string_view synopsis = std::string_view(usage).substr(0, blank);
    std::string_view description = std::string_view(usage).substr(blank + 2);

    std::string out;
    out += ".\\\" vxhost(1), written by the build from vxhost's help texts (src/docgen/vxhost_manpage.cpp).\n";
    out += ".TH VXHOST 1 \"\" \"vxhost " + escaped(version) + "\" \"User Commands\"\n";
    out += LAYOUT;
    out += ".SH NAME\nvxhost \\- load vorlax plug-ins as the VM does: inspect one, call its functions, "
           "run a script of calls, show their help\n";

    out += ".SH SYNOPSIS\n";
    std::vector<std::string_view> usage_lines = lines_of(synopsis);
    for (size_t i = 0; i < usage_lines.size(); ++i) {
        std::string_view line = usage_lines[i].substr(indent_of(usage_lines[i]));
        if (line.starts_with("usage: ")) line.remove_prefix(7);
        if (i > 0) out += ".br\n";
        out += "\\fBvxhost\\fR" + escaped(line.substr(std::string_view("vxhost").size())) + "\n";
    }

    out += ".SH DESCRIPTION\n";
    out += "vxhost stands in for the vorlax VM: it loads the io and sys plug-ins (or any plug-in of the\n"
           "same ABI), hands them the host's table, builds values in the shared layouts, and shows what\n"
           "they answer.\n.PP\n";
    out += body_of(description);

    out += ".SH COMMANDS\n";
    for (const auto& command : COMMAND_HELP) {
        out.append(".SS ").append(command.name).append("\n");
        out += body_of(with_installed_plugin_folder(command.text));
    }

    out += ".SH OPTIONS\n";
    out += entries({
        {"-h, --help", "without a command: the general usage above; after a command: that command's text"},
        {"-V, --version", "the version of vxhost, of the io and sys libraries it finds (with their paths) and of "
                          "the plug-in ABI it speaks"},
    });
    out += ".PP\nThe options of each command are listed with it, under COMMANDS.\n";

    out += ".SH \"EXIT STATUS\"\n";
    out += entries({
        {"0", "the command did what it was asked"},
        {"1", "an error result of a call or a script, a library that cannot be loaded or whose descriptor "
              "is wrong, output that cannot be written, or a library --version does not find"},
        {"2", "a bad command line, a script that cannot be read or parsed, a help NAME that names nothing"},
        {"70", "--check-leaks found a value the host built or a handle still alive at the end"},
        {"N", "a script's sys.exit(N), or a module's exit request in call: the low 8 bits of N"},
    });

    out += ".SH FILES\n";
    out += entries({
        {"~/.vxhost_history", "the lines typed in interactive sessions of run, kept for the next session "
                              "(written after each line)"},
        {"PREFIX/lib/vorlax/plugins", "the plug-in folder of an installed vxhost (../lib/vorlax/plugins beside "
                                      "its bin folder), where it looks first for the io and sys libraries "
                                      "(vorlax_io.*.so, vorlax_sys.*.so); then in ../lib, lib and its own folder"},
    });

    out += ".SH ENVIRONMENT\n";
    out += entries({
        {"HOME", "the folder of the history file; without it, the home folder of the user's account"},
        {"VXHOST_RUN_OPTIONS", "set by run for the vxhost it executes again with the script's own argument "
                               "vector, and removed there before any plug-in is loaded; not one to set by hand"},
    });

    out += ".SH \"SEE ALSO\"\n";
    out += "The embedding guide, the module guide and the reference of the public headers, installed in\n"
           ".I PREFIX/share/doc/vorlax/\n(embedding.md, modules.md, reference.md).\n";
    return out;
}

std::optional<std::string> read_file(const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return std::nullopt;
    std::string text;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, got);
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    return failed ? std::nullopt : std::optional(text);
}

bool write_file(const char* path, const std::string& text) {
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return false;
    bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
    std::string text;
    const char* output = nullptr;
    if (argc == 3 && std::string_view(argv[1]) != "--text") {
        output = argv[1];
        text = page(argv[2]);
    } else if (argc == 4 && std::string_view(argv[1]) == "--text") {
        std::optional<std::string> source = read_file(argv[2]);
        if (!source) {
            std::perror(argv[2]);
            return 1;
        }
        output = argv[3];
        text = std::string(".TH TEXT 1\n") + LAYOUT + ".SH TEXT\n" + body_of(*source);
    } else {
        std::fprintf(stderr, "usage: vorlax_vxhost_manpage OUTPUT VERSION\n"
                             "       vorlax_vxhost_manpage --text FILE OUTPUT\n");
        return 2;
    }
    if (!write_file(output, text)) {
        std::perror(output);
        return 1;
    }
    return 0;
}
