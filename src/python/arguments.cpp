// The argument binder of the CPython modules' functions: matching, error texts and conversions.
#include "python/arguments.h"

#include "python/module_support.h"

#include <cstdint>
#include <string>

namespace vorlax::python {

namespace {

// SIZE_MAX cannot collide with a real index, since bind_arguments refuses tables of more than
// MAX_PARAMETERS entries. The result has to be compared with it before it indexes anything.
constexpr size_t NOT_FOUND = SIZE_MAX;

// The parameter a keyword names; parameters of the native face alone are not found.
size_t find_parameter(const Function& function, PyObject* keyword) {
    const std::span<const Parameter> parameters = function.parameters;
    if (PyUnicode_IS_COMPACT_ASCII(keyword)) {  // every keyword in practice: compare the bytes here
        // The characters of a compact ASCII str are also its UTF-8 bytes, so this view needs no
        // encoding and cannot fail. It borrows the keyword's own storage.
        std::string_view text(static_cast<const char*>(PyUnicode_DATA(keyword)),
                              static_cast<size_t>(PyUnicode_GET_LENGTH(keyword)));
        for (size_t index = 0; index < parameters.size(); ++index) {
            if (parameters[index].name == text && parameters[index].faces == Faces::Both) return index;
        }
        return NOT_FOUND;
    }
    // Other keywords, such as one with an accented letter, are compared by the C API, which raises
    // nothing: a keyword that cannot be encoded simply matches no name.
    for (size_t index = 0; index < parameters.size(); ++index) {
        std::string_view name = parameters[index].name;
        if (parameters[index].faces == Faces::Both &&
            PyUnicode_EqualToUTF8AndSize(keyword, name.data(), static_cast<Py_ssize_t>(name.size()))) {
            return index;
        }
    }
    return NOT_FOUND;
}

// ---- the five argument errors ----------------------------------------------------------------

bool raise_too_many_positional(const Function& function, size_t given) {
    const char* name = function.name;
    size_t count = positional_count(function);
    // The verb agrees with the number given, not with the number accepted: "takes 2 positional
    // arguments but 1 was given" has the form CPython uses.
    const char* verb = given == 1 ? "was" : "were";
    // Fewer required than positional parameters means that some have defaults, so the text states
    // a range. With 1 required, 3 positional and 5 given it reads "takes from 1 to 3 positional
    // arguments but 5 were given".
    if (function.required < count) {
        PyErr_Format(PyExc_TypeError, "%s() takes from %zu to %zu positional arguments but %zu %s given",
                     name, function.required, count, given, verb);
    } else {
        PyErr_Format(PyExc_TypeError, "%s() takes %zu positional arguments but %zu %s given",
                     name, count, given, verb);
    }
    return false;
}

bool raise_unexpected_keyword(const Function& function, PyObject* keyword) {
    const char* name = function.name;
    PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", name, keyword);
    return false;
}

bool raise_given_twice(const Function& function, const Parameter& parameter) {
    const char* name = function.name;
    // `%s` reads up to a NUL, which a string_view does not promise, so the name is copied into a
    // std::string first.
    std::string parameter_name(parameter.name);
    PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", name, parameter_name.c_str());
    return false;
}

// The missing names in quotes, joined as CPython joins them: 'a'; 'a' and 'b'; 'a', 'b', and 'c'.
bool raise_missing(const Function& function, const BoundArguments& bound) {
    std::string names;
    size_t count = 0;
    // A first pass counts the missing names, because the separators and the plural depend on the
    // total. Only `object` is read: the other fields of an argument are not filled yet at this
    // point.
    for (size_t index = 0; index < function.required; ++index) {
        if (!bound[index].object) ++count;
    }
    size_t listed = 0;
    for (size_t index = 0; index < function.required; ++index) {
        if (bound[index].object) continue;
        // With three missing, the second name gets ", " (1 + 1 is not 3) and the third ", and " (2
        // + 1 is 3). With two, the only separator is " and ", without a comma.
        if (listed > 0) names += count == 2 ? " and " : (listed + 1 == count ? ", and " : ", ");
        names += '\'';
        names += function.parameters[index].name;
        names += '\'';
        ++listed;
    }
    const char* name = function.name;
    PyErr_Format(PyExc_TypeError, "%s() missing %zu required positional %s: %s", name, count,
                 count == 1 ? "argument" : "arguments", names.c_str());
    return false;
}

// ---- conversions -----------------------------------------------------------------------------

// A numpy boolean: an object whose type is `bool_` or `bool` of the module numpy.
bool is_numpy_boolean(PyTypeObject* type) {
    Ref module = Ref::steal(PyType_GetModuleName(type));
    if (!module) {
        PyErr_Clear();  // a type without a module name is simply not numpy's
        return false;
    }
    // A class can set `__module__` to any object, so it is checked to be a str before the
    // comparison, which requires one.
    if (!PyUnicode_Check(module.get()) || !PyUnicode_EqualToUTF8(module.get(), "numpy")) return false;
    Ref name = Ref::steal(PyType_GetName(type));
    if (!name) {
        PyErr_Clear();
        return false;
    }
    return PyUnicode_EqualToUTF8(name.get(), "bool_") || PyUnicode_EqualToUTF8(name.get(), "bool");
}

// Strict on purpose of type, not of truth: 1 or "yes" raises TypeError instead of being taken as
// true. `out` is written only on success.
bool flag_argument(PyObject* object, bool& out) {
    // True and False are singletons and bool cannot be subclassed, so comparing addresses
    // recognises every Python bool.
    if (object == Py_True || object == Py_False) {
        out = object == Py_True;
        return true;
    }
    PyTypeObject* type = Py_TYPE(object);
    if (object == Py_None || !is_numpy_boolean(type)) return raise_not_instance(object, "bool");
    // The type's own slot is called rather than PyObject_IsTrue, which would fall back to the
    // length, or to true, for a type without `__bool__`. Here a missing slot is an error.
    auto truth = reinterpret_cast<inquiry>(PyType_GetSlot(type, Py_nb_bool));
    if (!truth) {
        Ref name = Ref::steal(PyType_GetName(type));
        // If the name cannot be had, the exception from that failure is already set and goes out
        // instead.
        if (name) {
            PyErr_Format(PyExc_TypeError, "object of type '%U' does not define a '__bool__' conversion", name.get());
        }
        return false;
    }
    int value = truth(object);
    if (value < 0) return false;
    out = value != 0;
    return true;
}

bool int32_argument(PyObject* object, int32_t& out) {
    long value = PyLong_AsLong(object);
    // -1 is both a valid value and the error mark, so only a pending exception tells them apart.
    if (value == -1 && PyErr_Occurred()) return false;
    // Where long has 64 bits, 2147483648 gets past PyLong_AsLong and is stopped here. A value too
    // big for long has already failed above with that call's own OverflowError.
    if (value < INT32_MIN || value > INT32_MAX) {
        PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
        return false;
    }
    out = static_cast<int32_t>(value);
    return true;
}

// Converts one given argument to its parameter's type; false with an exception set.
bool convert(const Parameter& parameter, Argument& argument) {
    switch (parameter.type) {
    case ParameterType::Text:
        return text_argument(argument.object, argument.text);
    case ParameterType::OptionalText:
        if (argument.object == Py_None) {
            // `argument.text` keeps the default that bind_arguments stored before this call, so
            // callers testing `object` see no difference from an omitted argument.
            argument.object = nullptr;  // None stands for an omitted argument
            return true;
        }
        return text_argument(argument.object, argument.text);
    case ParameterType::Flag:
        return flag_argument(argument.object, argument.flag);
    case ParameterType::Int32:
        return int32_argument(argument.object, argument.integer);
    case ParameterType::Object:
        // Passed through as it is, None included; what None means is left to the function that
        // reads it.
        return true;
    }
    return true;
}

void add_processing_note(const Parameter& parameter) {
    std::string text = "while processing '";
    text += parameter.name;
    text += '\'';
    // Needs a pending exception. It is taken out first because creating a str with one set could
    // lose or confuse it, and put back before add_note_to_raised, which fetches it again.
    PyObject* raised = PyErr_GetRaisedException();
    Ref note = new_str(text);
    if (!note) PyErr_Clear();  // without a note the conversion error still goes out unchanged
    PyErr_SetRaisedException(raised);
    if (note) add_note_to_raised(note.get());
}

}  // namespace

bool raise_not_instance(PyObject* object, const char* expected) {
    if (object == Py_None) {
        PyErr_Format(PyExc_TypeError, "'None' is not an instance of '%s'", expected);
        return false;
    }
    Ref qualname = Ref::steal(PyType_GetQualName(Py_TYPE(object)));
    // When the qualified name cannot be read, that failure's exception stands, so false still
    // comes with an exception set.
    if (qualname) PyErr_Format(PyExc_TypeError, "'%U' object is not an instance of '%s'", qualname.get(), expected);
    return false;
}

bool text_argument(PyObject* object, std::string_view& out) {
    if (!PyUnicode_Check(object)) return raise_not_instance(object, "str");
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(object, &size);
    if (!data) return false;
    out = std::string_view(data, static_cast<size_t>(size));
    return true;
}

void add_note_to_raised(PyObject* note) {
    PyObject* raised = PyErr_GetRaisedException();
    // With nothing being raised there is nothing to annotate. Otherwise the reference taken here
    // is given back by PyErr_SetRaisedException, which steals it.
    if (!raised) return;
    Ref result = call_method(raised, names::ADD_NOTE, note);
    if (!result) PyErr_Clear();
    PyErr_SetRaisedException(raised);
}

// The steps run from matching to conversion, so a wrong count, an unknown or repeated keyword or a
// missing argument is reported before any wrong type. On failure `out` may be partly filled and is
// not to be used.
bool bind_arguments(const Function& function, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames, BoundArguments& out) {
    const auto count = static_cast<size_t>(nargs);
    const std::span<const Parameter> parameters = function.parameters;
    if (parameters.size() > MAX_PARAMETERS) {
        PyErr_Format(PyExc_SystemError, "%s() declares more parameters than the binder holds", function.name);
        return false;
    }

    // Positional arguments: all of them are the values of a variadic function, else they fill the
    // positional-or-keyword parameters in order.
    size_t filled = 0;
    // `filled` stays 0 here, so the parameters of a variadic function can be given only by
    // keyword. For print(1, 2, sep="-"), `values` holds 1 and 2, and sep comes from args[2].
    if (function.variadic) {
        out.values = std::span<PyObject* const>(args, count);
    } else {
        out.values = {};
        if (count > positional_count(function)) return raise_too_many_positional(function, count);
        filled = count;
    }
    // Every entry's `object` must be set, since `out` arrives uninitialised and the checks for
    // repeated and missing arguments rely on null meaning not given.
    for (size_t index = 0; index < parameters.size(); ++index) {
        out.arguments[index].object = index < filled ? args[index] : nullptr;
    }

    // Keyword arguments, matched by name.
    Py_ssize_t keyword_count = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < keyword_count; ++k) {
        PyObject* keyword = PyTuple_GET_ITEM(kwnames, k);
        size_t index = find_parameter(function, keyword);
        if (index == NOT_FOUND) return raise_unexpected_keyword(function, keyword);
        // A non-null object means that a positional value or an earlier keyword has filled this
        // parameter. An explicit None counts as given too.
        if (out.arguments[index].object) return raise_given_twice(function, parameters[index]);
        out.arguments[index].object = args[nargs + k];
    }

    // Required parameters come first in the table. The first gap is enough to stop, as
    // raise_missing scans again to list them all.
    for (size_t index = 0; index < function.required; ++index) {
        if (!out.arguments[index].object) return raise_missing(function, out);
    }

    // Conversions in parameter order; omitted parameters take their defaults.
    for (size_t index = 0; index < parameters.size(); ++index) {
        const Parameter& parameter = parameters[index];
        Argument& argument = out.arguments[index];
        // Defaults go in before the conversion, which overwrites just the field of the parameter's
        // type. This also leaves no field uninitialised for an omitted argument.
        argument.text = parameter.default_text;
        argument.flag = parameter.default_flag;
        argument.integer = parameter.default_integer;
        if (argument.object && !convert(parameter, argument)) {
            add_processing_note(parameter);
            return false;
        }
    }
    return true;
}

}  // namespace vorlax::python
