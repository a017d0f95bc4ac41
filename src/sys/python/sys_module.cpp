// The CPython extension module vorlax_sys: its definition, its execution step, and the entry point.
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

int add(PyObject* module, const char* name, Ref value) {
    return value ? python::add_to_module(module, name, value.get()) : -1;
}

int add_attributes(PyObject* module) {
    if (!PyModule_Check(module)) {
        PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of 'module'", Py_TYPE(module)->tp_name);
        return -1;
    }
    // Each value is made right before it is added, so the first failure stops the step.
    if (add(module, "PROTOCOL", python::new_str(NATIVE_PROTOCOL)) < 0) return -1;
    if (add(module, "argv", make_argv()) < 0) return -1;
    if (add(module, "environ", make_environ()) < 0) return -1;
    if (add(module, "executable", lossy_str(platform::executable_path())) < 0) return -1;
    if (add(module, "version", python::new_str(sys::SYS_VERSION)) < 0) return -1;
    if (add(module, "platform", python::new_str(sys::SYS_PLATFORM)) < 0) return -1;
    if (add(module, "cpu_count", Ref::steal(PyLong_FromUnsignedLongLong(platform::available_cpu_count()))) < 0)
        return -1;
    return add(module, "exit", make_exit());
}

int exec_module(PyObject* module) noexcept {
    return python::raising_memory_errors([&] { return add_attributes(module); }, -1);
}

PyModuleDef_Slot g_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
    {0, nullptr},
};

PyModuleDef g_module = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "vorlax_sys",
    .m_doc = "",
    .m_size = 0,
    .m_methods = nullptr,
    .m_slots = g_slots,
    .m_traverse = nullptr,
    .m_clear = nullptr,
    .m_free = nullptr,
};

}  // namespace

}  // namespace vorlax::sys_python

extern "C" __attribute__((visibility("default"))) PyObject* PyInit_vorlax_sys(void) {
    return PyModuleDef_Init(&vorlax::sys_python::g_module);
}
