// input of the CPython module vorlax_io: an optional prompt on sys.stdout, then one line of
// sys.stdin without its line ending.
#include "io/python/io_functions.h"
#include "vorlax/module/python.hpp"
#include "python/module_support.h"

namespace vorlax::io_python {

namespace {

using python::Ref;

// Writes the prompt to sys.stdout and flushes it; the results of both calls are ignored.
bool show_prompt(PyObject* sys, std::string_view prompt) {
    Ref stdout_stream = python::get_attr(sys, python::names::STDOUT);
    if (!stdout_stream) return false;
    Ref text = python::new_str(prompt);
    if (!text) return false;
    return python::call_method(stdout_stream.get(), python::names::WRITE, text.get()) &&
           python::call_method(stdout_stream.get(), python::names::FLUSH);
}

// A line without one trailing "\n", and then without one trailing "\r".
std::string_view without_line_ending(std::string_view line) {
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

// sys, imported once per call: the prompt's stream and stdin are attributes of that one module.
constinit python::Imported SYS{python::names::SYS};

}  // namespace

PyObject* input(const python::BoundArguments& arguments) {
    const std::string_view prompt = arguments[0].text;

    Ref sys = SYS.get();
    if (!sys) return nullptr;
    if (!prompt.empty() && !show_prompt(sys.get(), prompt)) return nullptr;

    Ref stdin_stream = python::get_attr(sys.get(), python::names::STDIN);
    if (!stdin_stream) return nullptr;
    Ref line = python::call_method(stdin_stream.get(), python::names::READLINE);
    if (!line) return nullptr;
    std::string_view text;
    if (!python::text_argument(line.get(), text)) return nullptr;
    if (text.empty()) {
        PyErr_SetString(PyExc_EOFError, "end of input");
        return nullptr;
    }
    return python::new_str(without_line_ending(text)).release();
}

}  // namespace vorlax::io_python
