// The CPython extension module vorlax_sys: its attributes, made with the module kit's CPython face
// (vorlax/module/python.hpp), which defines the module and its entry point.
//
// The module keeps no state and has no method table. Its execution step adds the eight attributes
// in the order PROTOCOL, argv, environ, executable, version, platform, cpu_count, exit (each also
// appended to __all__), as plain Python objects that are a snapshot of the process at that moment.
// `exit` is a lambda compiled from source that raises SystemExit(code) in its caller.
#include "python/module_support.h"
#include "runtime/platform/process_info.h"
#include "runtime/plugin/protocol.h"
#include "runtime/support/utf8.h"
#include "sys/functions.h"
#include "sys/sys_texts.h"

namespace vorlax::sys_python {

namespace {

using python::Ref;

// `exit` is this lambda, its parameters those of exit's declaration ("lambda code=0: ..."),
// evaluated once per module execution; the generator's throw raises the exception in the caller.
std::string exit_source() {
    return "lambda " + parameter_list_text(sys::declared::EXIT) + ": (_ for _ in ()).throw(SystemExit(code))";
}

// A str of raw process bytes, each invalid UTF-8 sequence shown as U+FFFD.
Ref lossy_str(std::string_view bytes) { return python::new_str(decode_utf8_lossy(bytes)); }

Ref make_argv() {
    Ref list = Ref::steal(PyList_New(0));
    if (!list) return {};
    for (const std::string& argument : platform::process_arguments()) {
        Ref item = lossy_str(argument);
        if (!item || PyList_Append(list.get(), item.get()) < 0) return {};
    }
    return list;
}

// A repeated key keeps its last value at the position of its first insertion.
Ref make_environ() {
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return {};
    for (const auto& [key_bytes, value_bytes] : platform::environment_entries()) {
        Ref key = lossy_str(key_bytes);
        if (!key) return {};
        Ref value = lossy_str(value_bytes);
        if (!value || PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) return {};
    }
    return dict;
}

// The lambda, evaluated with the globals of __main__ (given the current builtins if it has none),
// so SystemExit is looked up through __main__'s builtins when exit is called.
Ref make_exit() {
    Ref code = Ref::steal(Py_CompileStringExFlags(exit_source().c_str(), "<string>", Py_eval_input, nullptr, -1));
    if (!code) return {};
    Ref main_module = Ref::steal(PyImport_AddModuleRef("__main__"));
    if (!main_module) return {};
    PyObject* globals = PyModule_GetDict(main_module.get());  // borrowed from the module
    Ref builtins_key = Ref::steal(PyUnicode_InternFromString("__builtins__"));
    if (!builtins_key || PyDict_SetDefaultRef(globals, builtins_key.get(), PyEval_GetBuiltins(), nullptr) < 0)
        return {};
    return Ref::steal(PyEval_EvalCode(code.get(), globals, globals));
}

Ref protocol_value(PyObject*) { return python::new_str(NATIVE_PROTOCOL); }
Ref argv_value(PyObject*) { return make_argv(); }
Ref environ_value(PyObject*) { return make_environ(); }
Ref executable_value(PyObject*) { return lossy_str(platform::executable_path()); }
Ref version_value(PyObject*) { return python::new_str(sys::SYS_VERSION); }
Ref platform_value(PyObject*) { return python::new_str(sys::SYS_PLATFORM); }
Ref cpu_count_value(PyObject*) { return Ref::steal(PyLong_FromUnsignedLongLong(platform::available_cpu_count())); }
Ref exit_value(PyObject*) { return make_exit(); }

// In this order; each value is made right before it is added, so the first failure stops the step.
constexpr python::ModuleAttribute ATTRIBUTES[] = {
    {"PROTOCOL", protocol_value}, {"argv", argv_value},         {"environ", environ_value},
    {"executable", executable_value}, {"version", version_value}, {"platform", platform_value},
    {"cpu_count", cpu_count_value}, {"exit", exit_value},
};

}  // namespace

constexpr python::ModuleDefinition MODULE = {.name = "vorlax_sys", .attributes = ATTRIBUTES, .functions = {}};

}  // namespace vorlax::sys_python

VORLAX_PYTHON_MODULE(vorlax_sys, vorlax::sys_python::MODULE);
