// Helpers shared by the CPython modules vorlax_io and vorlax_sys.
#include "python/module_support.h"

namespace vorlax::python {

namespace {

// The module's __all__ as a new reference, created as an empty list when the module has none.
Ref all_list(PyObject* module) {
    PyObject* found = nullptr;
    int status = PyObject_GetOptionalAttrString(module, "__all__", &found);
    Ref all = Ref::steal(found);
    if (status < 0) return {};
    if (status == 0) {  // no __all__ yet (the lookup raised AttributeError, which is cleared)
        all = Ref::steal(PyList_New(0));
        if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0) return {};
        return all;
    }
    if (!PyList_Check(all.get())) {
        Ref qualname = Ref::steal(PyType_GetQualName(Py_TYPE(all.get())));
        if (qualname) PyErr_Format(PyExc_TypeError, "'%U' object is not an instance of 'list'", qualname.get());
        return {};
    }
    return all;
}

// Replaces the exception being raised by RuntimeError(message), keeping the original as its cause.
void replace_exception(const char* message) {
    PyObject* cause = PyErr_GetRaisedException();
    PyErr_SetString(PyExc_RuntimeError, message);
    PyObject* replacement = PyErr_GetRaisedException();
    PyException_SetCause(replacement, cause);  // steals `cause`
    PyErr_SetRaisedException(replacement);
}

}  // namespace

int add_to_module(PyObject* module, PyObject* name, PyObject* value) {
    Ref all = all_list(module);
    if (!all) return -1;
    if (PyList_Append(all.get(), name) < 0) {
        replace_exception("could not append __name__ to __all__");
        return -1;
    }
    return PyObject_SetAttr(module, name, value);
}

int add_to_module(PyObject* module, const char* name, PyObject* value) {
    Ref key = Ref::steal(PyUnicode_InternFromString(name));
    if (!key) return -1;
    return add_to_module(module, key.get(), value);
}

Ref new_str(std::string_view utf8) {
    return Ref::steal(PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), nullptr));
}

Ref Name::get() const {
    if (PyObject* known = m_static.load(std::memory_order_acquire)) return Ref::borrow(known);
    Ref name = Ref::steal(PyUnicode_InternFromString(m_text));
    if (name && PyUnicode_CHECK_INTERNED(name.get()) == SSTATE_INTERNED_IMMORTAL_STATIC) {
        m_static.store(name.get(), std::memory_order_release);  // lives as long as the process
    }
    return name;
}

Ref import_module(const Name& name) {
    Ref key = name.get();
    if (!key) return {};
    return Ref::steal(PyImport_Import(key.get()));
}

Ref get_attr(PyObject* object, const Name& name) {
    Ref key = name.get();
    if (!key) return {};
    return Ref::steal(PyObject_GetAttr(object, key.get()));
}

Ref call_method(PyObject* object, const Name& name) {
    Ref method = name.get();
    if (!method) return {};
    PyObject* stack[] = {nullptr, object};  // the free slot in front lets the call prepend `self`
    return Ref::steal(PyObject_VectorcallMethod(method.get(), stack + 1, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

Ref call_method(PyObject* object, const Name& name, PyObject* argument) {
    Ref method = name.get();
    if (!method) return {};
    PyObject* stack[] = {nullptr, object, argument};
    return Ref::steal(PyObject_VectorcallMethod(method.get(), stack + 1, 2 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

}  // namespace vorlax::python
