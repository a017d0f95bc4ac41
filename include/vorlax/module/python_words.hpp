// One body for both faces: the CPython face of a native module definition (part of the module
// kit: C++20, installed under include/vorlax/module/; the module links the runtime). Include it where <Python.h>
// (CPython 3.14) is on the include path.
//
// A module written for the native face (vorlax/module/native.hpp: declarations, bodies on value
// words, a `native::ModuleDefinition`) gets its CPython extension module from the same definition:
//
//     VORLAX_NATIVE_MODULE(greet::MODULE);
//     VORLAX_PYTHON_FACE(greet, greet::MODULE);   // PyInit_greet
//
// A call under CPython is bound by the declaration with CPython's own texts (vorlax/module/
// python.hpp), each given argument becomes a value word, the native body runs on those words as it
// does under the VM, and its CallResult becomes the Python answer:
//
//   Python -> word   None, bool, int (a small integer, or a big integer beyond 47 bits), float,
//                    complex, str, bytes, tuple, list, dict, set and frozenset (keys as the
//                    language hashes them: None, bool, int, float, complex, str and tuples of
//                    those); a Text parameter gives a str word, a Flag a bool, an Int32 a small
//                    integer. Anything else raises TypeError "'<type>' object has no vorlax value"
//                    with the note "while processing '<parameter>'".
//   word -> Python   the same kinds back (a list, dict or set as a new list, dict or set).
//   CallResult       KIND_VALUE and KIND_HOST_VALUE: the value; KIND_HANDLE: an object of the
//                    module's handle type, whose methods and attributes are the native face's and
//                    whose deallocation gives the handle back through `release`; STATUS_ERROR:
//                    the exception the message names ("ValueError: the counter was released"
//                    raises ValueError("the counter was released"); a message without a builtin
//                    exception's name raises RuntimeError with the whole text); STATUS_EXIT:
//                    SystemExit(code).
//
// The values. Under CPython there is no VM, so the values are made by the runtime the module links
// (vorlax/module/runtime.hpp), in the block layouts of vorlax/heap.h, exactly as a host's would be.
// For the length of each call the runtime's HostApi (`runtime_host()`) stands in for the VM's
// (native::host() answers it on the calling thread), so what a body makes with make_str,
// make_bytes, make_list or make_dict comes from the runtime too (a make_dict key that cannot be one
// makes nil, as the host library's make_dict does). Ownership follows the plug-in contract: the
// argument words are the kit's, lent to the body for the call and released after it; a
// KIND_HOST_VALUE result passes to the kit, which converts it and releases it (release_word). A
// module's attribute made through the host table is converted once, when the module executes, and
// released.
//
// Handles. A handle is the thread's (the plug-in contract), so the handle object remembers the
// thread that received it: a method call or attribute read on another thread raises RuntimeError,
// and an object that is deallocated on another thread keeps its handle (it cannot be given back
// there without touching another thread's object of the same number). The handle type is the
// module attribute `_<handle name>` (outside `__all__`), so type stubs and checkers can name it.
#pragma once

#include <Python.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorlax/heap.h"
#include "vorlax/keys.h"
#include "vorlax/module/native.hpp"
#include "vorlax/module/python.hpp"
#include "vorlax/module/python_stubs.hpp"

namespace vorlax::python {

// Words owned by the kit for the length of one call: released, in order, when it ends.
class OwnedWords {
public:
    OwnedWords() = default;
    OwnedWords(const OwnedWords&) = delete;
    OwnedWords& operator=(const OwnedWords&) = delete;
    ~OwnedWords() {
        for (ValueWord word : m_words) release_word(word);
    }
    ValueWord keep(ValueWord word) {
        m_words.push_back(word);
        return word;
    }

private:
    std::vector<ValueWord> m_words;
};

// Makes the runtime's HostApi the calling thread's host for the life of the scope.
class KitHostScope {
public:
    KitHostScope() : m_before(set_calling_host(&runtime_host())) {}
    ~KitHostScope() { set_calling_host(m_before); }
    KitHostScope(const KitHostScope&) = delete;
    KitHostScope& operator=(const KitHostScope&) = delete;

private:
    const HostApi* m_before;
};

// ---- Python -> word ---------------------------------------------------------------------------

namespace conversion {

// A word that owns its reference until it is handed on.
class Word {
public:
    Word() = default;
    explicit Word(ValueWord word) : m_word(word) {}
    Word(const Word&) = delete;
    Word& operator=(const Word&) = delete;
    ~Word() { release_word(m_word); }
    ValueWord get() const { return m_word; }
    ValueWord release() { return std::exchange(m_word, VORLAX_NIL); }
    ValueWord* out() { return &m_word; }

private:
    ValueWord m_word = VORLAX_NIL;
};

// Words made so far for a container, released unless handed over.
class WordList {
public:
    ~WordList() {
        for (ValueWord word : words) release_word(word);
    }
    std::vector<ValueWord> words;
    std::vector<ValueWord> take() { return std::exchange(words, {}); }
};

inline bool to_word(PyObject* object, ValueWord& out);

inline bool raise_no_value(PyObject* object) {
    Ref qualname = Ref::steal(PyType_GetQualName(Py_TYPE(object)));
    if (qualname) PyErr_Format(PyExc_TypeError, "'%U' object has no vorlax value", qualname.get());
    return false;
}

inline bool int_word(PyObject* object, ValueWord& out) {
    int overflow = 0;
    long long small = PyLong_AsLongLongAndOverflow(object, &overflow);
    if (small == -1 && PyErr_Occurred()) return false;
    if (overflow == 0 && small >= VORLAX_SMALL_INT_MIN && small <= VORLAX_SMALL_INT_MAX) {
        out = vorlax_make_int(small);
        return true;
    }
    // A big integer: the magnitude as 64-bit limbs, least significant first. The value is read as
    // the int the object holds, a subclass's too: no method of the object is asked (a subclass's
    // __abs__ or __neg__ may answer another number, raise, or run any code).
    std::vector<uint64_t> limbs;
    bool negative;
    if (overflow == 0) {
        negative = small < 0;
        limbs.push_back(negative ? 0 - static_cast<uint64_t>(small) : static_cast<uint64_t>(small));
    } else {
        // Beyond 64 bits: two's complement, sign-extended to whole limbs, negated when negative.
        negative = overflow < 0;
        const int flags = Py_ASNATIVEBYTES_LITTLE_ENDIAN;
        const Py_ssize_t needed = PyLong_AsNativeBytes(object, nullptr, 0, flags);
        if (needed < 0) return false;
        limbs.resize(static_cast<size_t>(needed) / 8 + 1);
        if (PyLong_AsNativeBytes(object, limbs.data(), static_cast<Py_ssize_t>(limbs.size() * 8), flags) < 0) {
            return false;
        }
        if (negative) {
            uint64_t carry = 1;
            for (uint64_t& limb : limbs) {
                limb = ~limb + carry;
                carry = carry != 0 && limb == 0 ? 1 : 0;
            }
        }
    }
    while (!limbs.empty() && limbs.back() == 0) limbs.pop_back();
    out = make_bigint_word(limbs.data(), limbs.size(), negative);
    return true;
}

// Raises the TypeError of a Python object whose value cannot be a key of a vorlax dict or set.
inline bool raise_unhashable(PyObject* object) {
    Ref qualname = Ref::steal(PyType_GetQualName(Py_TYPE(object)));
    if (qualname) PyErr_Format(PyExc_TypeError, "'%U' object is not a hashable vorlax value", qualname.get());
    return false;
}

inline bool dict_word(PyObject* object, ValueWord& out) {
    Word dict(make_dict_word(nullptr, nullptr, 0));
    Py_ssize_t position = 0;
    PyObject *key_object, *value_object;
    while (PyDict_Next(object, &position, &key_object, &value_object)) {
        Word key, value;
        if (!to_word(key_object, *key.out()) || !to_word(value_object, *value.out())) return false;
        // A repeated key (equal here, not in Python) keeps its first place and the last value.
        if (!dict_put_word(dict.get(), key.release(), value.release())) return raise_unhashable(key_object);
    }
    out = dict.release();
    return true;
}

inline bool set_word(PyObject* object, ValueWord& out) {
    Word set(make_set_word(nullptr, 0));
    Ref iterator = Ref::steal(PyObject_GetIter(object));
    if (!iterator) return false;
    while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
        Word element;
        if (!to_word(item.get(), *element.out())) return false;
        if (!set_add_word(set.get(), element.release())) return raise_unhashable(item.get());
    }
    if (PyErr_Occurred()) return false;
    out = set.release();
    return true;
}

inline bool sequence_words(PyObject* object, WordList& list) {
    const bool is_tuple = PyTuple_Check(object);
    for (Py_ssize_t i = 0; i < (is_tuple ? PyTuple_GET_SIZE(object) : PyList_GET_SIZE(object)); ++i) {
        Ref item = Ref::borrow(is_tuple ? PyTuple_GET_ITEM(object, i) : PyList_GET_ITEM(object, i));
        ValueWord word;
        if (!to_word(item.get(), word)) return false;
        list.words.push_back(word);
    }
    return true;
}

// The value word of a Python object, owned by the caller; false with an exception set.
inline bool to_word(PyObject* object, ValueWord& out) {
    if (object == Py_None) {
        out = VORLAX_NIL;
        return true;
    }
    if (PyBool_Check(object)) {
        out = vorlax_make_bool(object == Py_True);
        return true;
    }
    if (PyLong_Check(object)) return int_word(object, out);
    if (PyFloat_Check(object)) {
        out = vorlax_make_float(PyFloat_AS_DOUBLE(object));
        return true;
    }
    if (PyComplex_Check(object)) {
        Py_complex c = PyComplex_AsCComplex(object);
        out = make_complex_word(c.real, c.imag);
        return true;
    }
    if (PyUnicode_Check(object)) {
        Py_ssize_t size = 0;
        const char* data = PyUnicode_AsUTF8AndSize(object, &size);
        if (!data) return false;
        out = make_str_word({data, static_cast<size_t>(size)});
        return true;
    }
    if (PyBytes_Check(object)) {
        out = make_bytes_word({PyBytes_AS_STRING(object), static_cast<size_t>(PyBytes_GET_SIZE(object))});
        return true;
    }
    const bool container = PyTuple_Check(object) || PyList_Check(object) || PyDict_Check(object) ||
                           PyAnySet_Check(object);
    if (!container) return raise_no_value(object);
    if (Py_EnterRecursiveCall(" while converting to a vorlax value")) return false;
    bool done;
    if (PyTuple_Check(object) || PyList_Check(object)) {
        WordList list;
        done = sequence_words(object, list);
        if (done) {
            std::vector<ValueWord> words = list.take();
            out = PyTuple_Check(object) ? make_tuple_word(words.data(), words.size())
                                        : make_list_word(words.data(), words.size());
        }
    } else if (PyDict_Check(object)) {
        done = dict_word(object, out);
    } else {
        done = set_word(object, out);
    }
    Py_LeaveRecursiveCall();
    return done;
}

// ---- word -> Python ---------------------------------------------------------------------------

inline PyObject* from_word(ValueWord word);

inline PyObject* raise_no_python(const char* what) {
    PyErr_Format(PyExc_TypeError, "a vorlax %s has no Python value", what);
    return nullptr;
}

inline PyObject* bigint_object(const VxBigIntBody* n) {
    const size_t count = static_cast<size_t>(n->size < 0 ? -int64_t{n->size} : n->size);
    Ref magnitude = Ref::steal(PyLong_FromUnsignedNativeBytes(n->limbs, static_cast<Py_ssize_t>(count * 8),
                                                              Py_ASNATIVEBYTES_LITTLE_ENDIAN));
    if (!magnitude || n->size >= 0) return magnitude.release();
    return PyNumber_Negative(magnitude.get());
}

inline PyObject* key_object(const VxHashKey& key) {
    switch (key.tag) {
    case VORLAX_KEY_INT: return PyLong_FromLongLong(static_cast<int64_t>(key.a));
    case VORLAX_KEY_FLOAT: return from_word(vorlax_make_float_bits(key.a));
    case VORLAX_KEY_BOOL: return Py_NewRef(key.flag ? Py_True : Py_False);
    case VORLAX_KEY_NIL: return Py_NewRef(Py_None);
    case VORLAX_KEY_STR:
    case VORLAX_KEY_BIGINT:
        return from_word(vorlax_make_heap(key.tag == VORLAX_KEY_STR ? VORLAX_KIND_STR : VORLAX_KIND_BIGINT,
                                          reinterpret_cast<const void*>(static_cast<uintptr_t>(key.a))));
    case VORLAX_KEY_COMPLEX: {
        double real, imag;
        std::memcpy(&real, &key.a, 8);
        std::memcpy(&imag, &key.b, 8);
        return PyComplex_FromDoubles(real, imag);
    }
    case VORLAX_KEY_TUPLE: {
        const auto* array = reinterpret_cast<const VxKeyArray*>(static_cast<uintptr_t>(key.a));
        const uint64_t count = array == nullptr ? 0 : array->count;
        Ref tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(count)));
        if (!tuple) return nullptr;
        for (uint64_t i = 0; i < count; ++i) {
            PyObject* item = key_object(vorlax_key_array_keys(array)[i]);
            if (!item) return nullptr;
            PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), item);
        }
        return tuple.release();
    }
    case VORLAX_KEY_SYMBOL: return raise_no_python("symbol");
    default: return raise_no_python("struct instance");
    }
}

// A new Python object for `word` (lent: the caller keeps its reference), or null with an exception.
inline PyObject* from_word(ValueWord word) {
    if (vorlax_is_float(word)) return PyFloat_FromDouble(vorlax_as_float(word));
    const void* body = vorlax_body(word);
    switch (vorlax_kind(word)) {
    case VORLAX_KIND_INT: return PyLong_FromLongLong(vorlax_as_int(word));
    case VORLAX_KIND_BOOL: return Py_NewRef(vorlax_as_bool(word) ? Py_True : Py_False);
    case VORLAX_KIND_NIL: return Py_NewRef(Py_None);
    case VORLAX_KIND_STR: {
        const auto* str = static_cast<const VxStrBody*>(body);
        return PyUnicode_DecodeUTF8(str->text.data, static_cast<Py_ssize_t>(str->text.length), "replace");
    }
    case VORLAX_KIND_BYTES: {
        const auto* bytes = static_cast<const VxBytesBody*>(body);
        return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes->data),
                                         static_cast<Py_ssize_t>(bytes->length));
    }
    case VORLAX_KIND_BIGINT: return bigint_object(static_cast<const VxBigIntBody*>(body));
    case VORLAX_KIND_EXTENDED: {
        if (*static_cast<const uint64_t*>(body) != VORLAX_EXTENDED_COMPLEX) return raise_no_python("object");
        const auto* c = static_cast<const VxComplexBody*>(body);
        return PyComplex_FromDoubles(c->real, c->imag);
    }
    case VORLAX_KIND_TUPLE:
    case VORLAX_KIND_LIST: {
        const bool is_tuple = vorlax_kind(word) == VORLAX_KIND_TUPLE;
        const ValueWord* items = is_tuple ? static_cast<const VxTupleBody*>(body)->items
                                          : static_cast<const VxListBody*>(body)->items;
        const uint64_t count = is_tuple ? static_cast<const VxTupleBody*>(body)->count
                                        : static_cast<const VxListBody*>(body)->length;
        if (Py_EnterRecursiveCall(" while converting a vorlax value")) return nullptr;
        Ref sequence = Ref::steal(is_tuple ? PyTuple_New(static_cast<Py_ssize_t>(count))
                                           : PyList_New(static_cast<Py_ssize_t>(count)));
        for (uint64_t i = 0; sequence && i < count; ++i) {
            PyObject* item = from_word(items[i]);
            if (!item) {
                sequence = Ref();
                break;
            }
            if (is_tuple) PyTuple_SET_ITEM(sequence.get(), static_cast<Py_ssize_t>(i), item);
            else PyList_SET_ITEM(sequence.get(), static_cast<Py_ssize_t>(i), item);
        }
        Py_LeaveRecursiveCall();
        return sequence.release();
    }
    case VORLAX_KIND_DICT: {
        const auto* dict = static_cast<const VxDictBody*>(body);
        if (Py_EnterRecursiveCall(" while converting a vorlax value")) return nullptr;
        Ref out = Ref::steal(PyDict_New());
        for (uint64_t i = 0; out && i < dict->length; ++i) {
            Ref key = Ref::steal(key_object(dict->entries[i].key));
            Ref value = key ? Ref::steal(from_word(dict->entries[i].value)) : Ref();
            if (!value || PyDict_SetItem(out.get(), key.get(), value.get()) < 0) out = Ref();
        }
        Py_LeaveRecursiveCall();
        return out.release();
    }
    case VORLAX_KIND_SET: {
        const auto* set = static_cast<const VxSetBody*>(body);
        if (Py_EnterRecursiveCall(" while converting a vorlax value")) return nullptr;
        Ref out = Ref::steal(PySet_New(nullptr));
        for (uint64_t i = 0; out && i < set->length; ++i) {
            Ref key = Ref::steal(key_object(set->entries[i].key));
            if (!key || PySet_Add(out.get(), key.get()) < 0) out = Ref();
        }
        Py_LeaveRecursiveCall();
        return out.release();
    }
    case VORLAX_KIND_SYMBOL: return raise_no_python("symbol");
    case VORLAX_KIND_FUNCTION_REF: return raise_no_python("function reference");
    case VORLAX_KIND_TYPE_REF: return raise_no_python("type reference");
    case VORLAX_KIND_CLOSURE: return raise_no_python("closure");
    default: return raise_no_python("struct instance");
    }
}

}  // namespace conversion

using conversion::from_word;
using conversion::to_word;

// ---- calls ------------------------------------------------------------------------------------

// The exception class of an error kind (IOError is OSError, as in Python).
inline PyObject* exception_type(native::ErrorKind kind) {
    using native::ErrorKind;
    switch (kind) {
    case ErrorKind::RuntimeError: return PyExc_RuntimeError;
    case ErrorKind::TypeError: return PyExc_TypeError;
    case ErrorKind::ValueError: return PyExc_ValueError;
    case ErrorKind::OverflowError: return PyExc_OverflowError;
    case ErrorKind::KeyError: return PyExc_KeyError;
    case ErrorKind::IndexError: return PyExc_IndexError;
    case ErrorKind::EOFError: return PyExc_EOFError;
    case ErrorKind::NotImplementedError: return PyExc_NotImplementedError;
    case ErrorKind::OSError:
    case ErrorKind::IOError: return PyExc_OSError;
    case ErrorKind::FileNotFoundError: return PyExc_FileNotFoundError;
    case ErrorKind::FileExistsError: return PyExc_FileExistsError;
    case ErrorKind::IsADirectoryError: return PyExc_IsADirectoryError;
    case ErrorKind::NotADirectoryError: return PyExc_NotADirectoryError;
    case ErrorKind::PermissionError: return PyExc_PermissionError;
    }
    return PyExc_RuntimeError;
}

// Raises the exception of a failed call: a typed error (native::Error) as its class, a system
// error as that class with (errno, description[, filename]) and what was being done as a note
// ("print failed"); any other message, a fixed or composed text, as RuntimeError with the text.
inline PyObject* raise_error(const char* message) {
    const ErrorRecord* record = error_record(message);
    if (record == nullptr) {
        Ref whole = new_str(message != nullptr ? message : "");
        if (whole) PyErr_SetObject(PyExc_RuntimeError, whole.get());
        return nullptr;
    }
    PyObject* type = exception_type(static_cast<native::ErrorKind>(record->kind));
    if (record->os_error == 0) {
        Ref detail = new_str(record->detail);
        if (detail) PyErr_SetObject(type, detail.get());
        return nullptr;
    }
    // The context is kept before anything else is called: a later error text would replace it. The
    // message is "{Kind}: {text}: {description} (os error {N})" with ": '{filename}'" after it when
    // there is a file name (native::error_message; a NUL byte stored as '?' keeps its place), so the
    // text ends where that tail begins, counted from the end: the text itself may hold the
    // description.
    const std::string context = [&] {
        const std::string_view text(message);
        const size_t kind_end = text.find(": ");
        size_t tail = os_error_text(record->os_error).size();
        if (!record->filename.empty()) tail += record->filename.size() + 4;  // ": '" and "'"
        if (kind_end == std::string_view::npos || text.size() < kind_end + 2 + 2 + tail) return std::string();
        const size_t text_end = text.size() - tail - 2;
        if (text.substr(text_end, 2) != ": ") return std::string();
        return std::string(text.substr(kind_end + 2, text_end - kind_end - 2));
    }();
    Ref description = new_str(os_error_description(record->os_error));
    Ref filename = record->filename.empty() ? Ref() : new_str(record->filename);
    if (!description || (!record->filename.empty() && !filename)) return nullptr;
    Ref arguments = Ref::steal(filename ? Py_BuildValue("(iOO)", record->os_error, description.get(), filename.get())
                                        : Py_BuildValue("(iO)", record->os_error, description.get()));
    if (!arguments) return nullptr;
    PyErr_SetObject(type, arguments.get());
    if (!context.empty()) {
        Ref note = new_str(context);
        if (note) add_note_to_raised(note.get());
    }
    return nullptr;
}

// Makes the handle object of a KIND_HANDLE result; set by a module that has kinds of handle.
using HandleMaker = PyObject* (*)(PyObject* module, uint64_t handle);

// The Python answer of a CallResult of `function`; a host value is released once converted. A word
// answered as an immediate that is a heap value is refused (SystemError) and left alone: whose
// reference it would be is unknown, and the kit's result_value cannot make one.
inline PyObject* result_object(const CallResult& result, PyObject* module, HandleMaker make_handle,
                               const char* function) {
    switch (result.status) {
    case STATUS_OK: break;
    case STATUS_EXIT: {
        Ref code = Ref::steal(PyLong_FromLongLong(static_cast<int64_t>(result.value)));
        if (code) PyErr_SetObject(PyExc_SystemExit, code.get());
        return nullptr;
    }
    default: return raise_error(result.message);
    }
    switch (result.kind) {
    case KIND_VALUE:
        if (vorlax_is_heap(result.value)) {
            PyErr_Format(PyExc_SystemError, "%s() answered a heap value as an immediate", function);
            return nullptr;
        }
        return from_word(result.value);
    case KIND_HOST_VALUE: {
        PyObject* object = from_word(result.value);
        release_word(result.value);
        return object;
    }
    case KIND_HANDLE:
        if (make_handle != nullptr) return make_handle(module, result.value);
        release_handle(result.value);
        PyErr_Format(PyExc_SystemError, "%s() answered a handle, but the module has no kind of handle", function);
        return nullptr;
    default:
        PyErr_Format(PyExc_SystemError, "%s() answered a result of unknown kind %u", function, result.kind);
        return nullptr;
    }
}

// The native Arguments of a bound CPython call: each given parameter as a word of its type, the
// words kept in `owned` until the call ends.
inline bool native_arguments(const Function& function, const BoundArguments& bound, native::Arguments& out,
                             std::vector<ValueWord>& values, OwnedWords& owned) {
    for (PyObject* value : bound.values) {
        ValueWord word;
        if (!to_word(value, word)) {
            add_processing_note(function.variadic != nullptr ? function.variadic : "values");
            return false;
        }
        values.push_back(owned.keep(word));
    }
    out.set_values(values);
    for (size_t index = 0; index < function.parameters.size(); ++index) {
        const Parameter& parameter = function.parameters[index];
        const Argument& argument = bound[index];
        if (argument.object == nullptr) continue;
        switch (parameter.type) {
        case ParameterType::Text:
        case ParameterType::OptionalText:
            out.set(index, owned.keep(make_str_word(argument.text)));
            break;
        case ParameterType::Flag: out.set(index, vorlax_make_bool(argument.flag)); break;
        case ParameterType::Int32:
        case ParameterType::Int64:
            // A small integer when it fits, else a big integer: what the native Integer rule reads.
            if (argument.integer >= VORLAX_SMALL_INT_MIN && argument.integer <= VORLAX_SMALL_INT_MAX) {
                out.set(index, vorlax_make_int(argument.integer));
            } else {
                const uint64_t magnitude =
                    argument.integer < 0 ? 0 - static_cast<uint64_t>(argument.integer) : static_cast<uint64_t>(argument.integer);
                out.set(index, owned.keep(make_bigint_word(&magnitude, 1, argument.integer < 0)));
            }
            break;
        case ParameterType::Float: out.set(index, vorlax_make_float(argument.number)); break;
        case ParameterType::Object:
        case ParameterType::List:
        case ParameterType::Dict: {
            ValueWord word;
            if (!to_word(argument.object, word)) {
                add_processing_note(parameter.name);
                return false;
            }
            out.set(index, owned.keep(word));
            break;
        }
        }
    }
    return true;
}

// ---- the face of a native module definition ---------------------------------------------------

// The object behind a handle: its number and the token of the thread that received it, which no
// other thread ever has (a thread's identifier is handed out again once the thread ends; the token
// is not).
struct HandleObject {
    PyObject_HEAD
    uint64_t handle;
    uint64_t thread;
};

template <const native::ModuleDefinition& definition>
struct Face {
    static constexpr size_t KINDS = definition.handles.size();
    static constexpr bool HAS_HANDLES = KINDS != 0;
    static constexpr bool DOCS = definition.python_doc != nullptr;

    // The module state: the Python type of each kind of handle, in the definition's order.
    struct State {
        PyTypeObject* types[KINDS == 0 ? 1 : KINDS];
    };

    static PyObject* make_handle(PyObject* module, uint64_t handle) {
        auto* state = static_cast<State*>(PyModule_GetState(module));
        const size_t kind = native::detail::type_index(definition.handles, handle_type(handle));
        if (state == nullptr || kind == SIZE_MAX || state->types[kind] == nullptr) {
            release_handle(handle);
            if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "the module's handle type is gone");
            return nullptr;
        }
        auto* object = PyObject_New(HandleObject, state->types[kind]);
        if (object == nullptr) {
            release_handle(handle);
            return nullptr;
        }
        object->handle = handle;
        object->thread = thread_token();
        return reinterpret_cast<PyObject*>(object);
    }

    static HandleMaker handle_maker() {
        if constexpr (HAS_HANDLES) return make_handle;
        return nullptr;
    }

    // Binds a vectorcall to `declaration`, makes value words of the arguments and runs
    // `body(arguments)` with the runtime as the calling host: the answer as a Python object.
    template <const Function& declaration, class Body>
    static PyObject* run_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject* module, Body body) {
        BoundArguments bound;
        constexpr bool ANY_REQUIRED = has_required(declaration);
        if (!bind_arguments(declaration, args, nargs, kwnames, bound, ANY_REQUIRED)) return nullptr;
        KitHostScope scope;
        OwnedWords owned;
        std::vector<ValueWord> values;
        native::Arguments arguments(declaration);
        if (!native_arguments(declaration, bound, arguments, values, owned)) return nullptr;
        const CallResult result = native::checked_result(body(arguments), definition.handles, declaration.name);
        return result_object(result, module, handle_maker(), declaration.name);
    }

    template <size_t I>
    static PyObject* call(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
        constexpr const native::FunctionEntry& entry = definition.functions[I];
        static_assert(entry.body != nullptr, "a function entry without its body: list it with native::function<>()");
        return raising_memory_errors([&]() -> PyObject* {
            return run_body<*entry.declaration>(args, nargs, kwnames, module, entry.body);
        });
    }

    // The handle's object on the calling thread, or null with RuntimeError raised: another thread
    // received it (even one whose identifier this thread now has).
    template <size_t T>
    static void* own_object(const HandleObject* object) {
        constexpr const native::HandleType& type = *definition.handles[T];
        if (object->thread != thread_token()) {
            PyErr_Format(PyExc_RuntimeError, "a %s handle belongs to the thread that received it", type.name);
            return nullptr;
        }
        void* found = handle_object(object->handle, &type);
        if (found == nullptr) PyErr_SetString(PyExc_RuntimeError, definition.invalid_handle);
        return found;
    }

    template <size_t T, size_t I>
    static PyObject* call_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
        constexpr const native::MethodEntry& entry = definition.handles[T]->methods[I];
        static_assert(entry.body != nullptr, "a method entry without its body: list it with native::method<>()");
        return raising_memory_errors([&]() -> PyObject* {
            auto* object = reinterpret_cast<HandleObject*>(self);
            void* found = own_object<T>(object);
            if (found == nullptr) return nullptr;
            const native::HandleRef handle{object->handle, found};
            return run_body<*entry.declaration>(args, nargs, kwnames, PyType_GetModule(Py_TYPE(self)),
                                                [&](const native::Arguments& arguments) { return entry.body(handle, arguments); });
        });
    }

    template <size_t T, size_t I>
    static PyObject* get_attribute(PyObject* self, void*) noexcept {
        constexpr const native::HandleAttribute& attribute = definition.handles[T]->attributes[I];
        return raising_memory_errors([&]() -> PyObject* {
            auto* object = reinterpret_cast<HandleObject*>(self);
            void* found = own_object<T>(object);
            if (found == nullptr) return nullptr;
            KitHostScope scope;
            const CallResult result = attribute.get(native::HandleRef{object->handle, found});
            return result_object(result, PyType_GetModule(Py_TYPE(self)), handle_maker(), attribute.name);
        });
    }

    // Gives the handle back on its own thread. On another thread the number may name that thread's
    // object, so nothing is given back there: the handle stays with its thread, whose end destroys
    // it (or has destroyed it already).
    static void deallocate(PyObject* self) noexcept {
        auto* object = reinterpret_cast<HandleObject*>(self);
        if (object->thread == thread_token()) release_handle(object->handle);
        PyTypeObject* type = Py_TYPE(self);
        PyObject_Free(self);
        Py_DECREF(type);
    }

    template <size_t I>
    static Ref attribute(PyObject*) {
        const native::ModuleAttribute& attribute = definition.attributes[I];
        KitHostScope scope;
        const native::AttributeValue made = attribute.make(runtime_host());
        PyObject* object = from_word(made.value);
        if (made.kind == ATTR_HOST_VALUE) release_word(made.value);
        return Ref::steal(object);
    }

    template <size_t... I>
    static constexpr auto function_entries(std::index_sequence<I...>) {
        return std::array<FunctionEntry, sizeof...(I)>{FunctionEntry{definition.functions[I].declaration, call<I>}...};
    }
    template <size_t... I>
    static constexpr auto attribute_entries(std::index_sequence<I...>) {
        return std::array<ModuleAttribute, sizeof...(I)>{ModuleAttribute{definition.attributes[I].name, attribute<I>}...};
    }

    // The method table of a handle type, made once and never freed (the type keeps pointers to
    // it): each method's doc is its text signature with `$self` in front, then its summary when the
    // module asks for docs.
    template <size_t T, size_t... I>
    static PyMethodDef* method_table(std::index_sequence<I...>) {
        static PyMethodDef* made = [] {
            constexpr size_t count = sizeof...(I);
            auto* docs = new std::array<std::string, count>;
            auto* table = new std::array<PyMethodDef, count + 1>{};
            const FunctionPointer calls[] = {call_method<T, I>..., nullptr};
            for (size_t i = 0; i < count; ++i) {
                const Function& declaration = *definition.handles[T]->methods[i].declaration;
                const std::string parameters = parameter_list_text(declaration);
                (*docs)[i] = std::string(declaration.name) + "($self, /" + (parameters.empty() ? "" : ", ") +
                             parameters + ")\n--\n\n";
                if (DOCS && declaration.summary != nullptr) (*docs)[i] += declaration.summary;
                (*table)[i] = {declaration.name,
                               reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(calls[i])),
                               FUNCTION_FLAGS, (*docs)[i].c_str()};
            }
            return table->data();
        }();
        return made;
    }

    template <size_t T, size_t... I>
    static PyGetSetDef* getset_table(std::index_sequence<I...>) {
        static PyGetSetDef table[] = {
            {definition.handles[T]->attributes[I].name, get_attribute<T, I>, nullptr, nullptr, nullptr}...,
            {nullptr, nullptr, nullptr, nullptr, nullptr}};
        return table;
    }

    // Creates the Python type of handle kind T (`<module>.<kind name>`) and keeps it in the module
    // state and as the module attribute `_<kind name>`.
    template <size_t T>
    static int make_type(PyObject* module) {
        constexpr const native::HandleType& handle = *definition.handles[T];
        static const std::string qualified = std::string(definition.name) + "." + handle.name;
        static const std::string doc = handle.summary != nullptr ? handle.summary : "";
        PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void*>(deallocate)},
            {Py_tp_methods, method_table<T>(std::make_index_sequence<handle.methods.size()>{})},
            {Py_tp_getset, getset_table<T>(std::make_index_sequence<handle.attributes.size()>{})},
            {Py_tp_doc, const_cast<char*>(doc.c_str())},
            {0, nullptr},
        };
        PyType_Spec type_spec = {qualified.c_str(), sizeof(HandleObject), 0,
                                 Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE, slots};
        Ref type = Ref::steal(PyType_FromModuleAndSpec(module, &type_spec, nullptr));
        if (!type) return -1;
        auto* state = static_cast<State*>(PyModule_GetState(module));
        state->types[T] = reinterpret_cast<PyTypeObject*>(Py_NewRef(type.get()));
        const std::string name = std::string("_") + handle.name;
        return PyModule_AddObjectRef(module, name.c_str(), type.get());
    }

    template <size_t... T>
    static int make_types(PyObject* module, std::index_sequence<T...>) {
        int status = 0;
        (void)((status = make_type<T>(module), status == 0) && ...);
        return status;
    }

    static int finish(PyObject* module) { return make_types(module, std::make_index_sequence<KINDS>{}); }

    static int traverse(PyObject* module, visitproc visit, void* arg) {
        auto* state = static_cast<State*>(PyModule_GetState(module));
        if (state != nullptr) {
            for (PyTypeObject* type : state->types) Py_VISIT(type);
        }
        return 0;
    }
    static int clear(PyObject* module) {
        auto* state = static_cast<State*>(PyModule_GetState(module));
        if (state != nullptr) {
            for (PyTypeObject*& type : state->types) Py_CLEAR(type);
        }
        return 0;
    }
    static void free_state(void* module) { clear(static_cast<PyObject*>(module)); }

    static constexpr auto FUNCTIONS = function_entries(std::make_index_sequence<definition.functions.size()>{});
    static constexpr auto ATTRIBUTES = attribute_entries(std::make_index_sequence<definition.attributes.size()>{});
};

template <const native::ModuleDefinition& definition>
inline constexpr ModuleDefinition face_definition = {
    .name = definition.name,
    .attributes = Face<definition>::ATTRIBUTES,
    .functions = Face<definition>::FUNCTIONS,
    .finish = Face<definition>::HAS_HANDLES ? Face<definition>::finish : nullptr,
    .state_size = Face<definition>::HAS_HANDLES ? static_cast<Py_ssize_t>(sizeof(typename Face<definition>::State)) : 0,
    .traverse = Face<definition>::HAS_HANDLES ? Face<definition>::traverse : nullptr,
    .clear = Face<definition>::HAS_HANDLES ? Face<definition>::clear : nullptr,
    .free = Face<definition>::HAS_HANDLES ? Face<definition>::free_state : nullptr,
    .doc = definition.python_doc != nullptr ? definition.python_doc : "",
    .function_docs = definition.python_doc != nullptr,
};

// ---- the type stubs of a face -----------------------------------------------------------------

namespace face_stub {

// One method's definition in a class body: `self` first, every line indented.
inline std::string method_stub(const Function& function) {
    std::string text = kit::python_function_stub(function);
    const std::string opening = std::string("def ") + function.name + "(";
    for (size_t at = text.find(opening); at != std::string::npos; at = text.find(opening, at + 1)) {
        const size_t after = at + opening.size();
        if (text[after] == ')') text.insert(after, "self");
        else if (text[after] == '\n') text.insert(after, "\n    self,");
        else text.insert(after, "self, ");
    }
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        if (!line.empty()) out += "    ";
        out += line;
        out += '\n';
        start = end + 1;
    }
    return out;
}

inline std::string_view type_or_object(std::string_view type) { return type.empty() ? "object" : type; }

}  // namespace face_stub

// The type stub (.pyi) of the face of `definition`: its attributes, each kind of handle (as
// `_<kind name>`, with its methods and attribute properties), then its functions.
template <const native::ModuleDefinition& definition>
std::string face_python_stub() {
    std::string part = "from typing import NoReturn, final, overload\n\n";
    if (definition.python_doc != nullptr) part = std::string("\"\"\"") + definition.python_doc + "\"\"\"\n\n" + part;
    for (const native::ModuleAttribute& attribute : definition.attributes) {
        part += std::string(attribute.name) + ": " + std::string(face_stub::type_or_object(attribute.python_type)) + "\n";
    }
    part += std::string(kit::ALL_MARKER) + "\n";
    for (const native::HandleType* handle : definition.handles) {
        part += "\n@final\nclass _" + std::string(handle->name) + ":\n";
        part += "    \"\"\"" + std::string(handle->summary != nullptr ? handle->summary : handle->name) + "\"\"\"\n";
        for (const native::MethodEntry& method : handle->methods) {
            part += '\n';
            part += face_stub::method_stub(*method.declaration);
        }
        for (const native::HandleAttribute& attribute : handle->attributes) {
            part += "\n    @property\n    def " + std::string(attribute.name) + "(self) -> " +
                    std::string(face_stub::type_or_object(attribute.python_type)) + ": ...\n";
        }
    }
    std::vector<const Function*> functions;
    for (const native::FunctionEntry& entry : definition.functions) functions.push_back(entry.declaration);
    std::string stub, error;
    const std::string header = std::string("# The type stubs of the vorlax module ") + definition.name +
                               ", generated from its declarations by the module kit.\n";
    if (!kit::python_stub(header, part, functions, stub, error)) return {};
    return stub;
}

}  // namespace vorlax::python

// Defines PyInit_<name>, the CPython face of the native::ModuleDefinition `definition` (whose name
// must be `name`), and the hidden function vorlax_python_face_stub(path) that writes its type stubs
// (vorlax_add_module(... PYTHON) runs it at build time; it is not exported).
#define VORLAX_PYTHON_FACE(module_name, definition)                                                     \
    extern "C" __attribute__((visibility("default"))) PyObject* PyInit_##module_name(void) {            \
        static_assert(std::string_view(#module_name) == std::string_view((definition).name),            \
                      "PyInit_" #module_name " must define the module " #module_name);                  \
        return ::vorlax::python::Module<::vorlax::python::face_definition<definition>>::init();         \
    }                                                                                                   \
    extern "C" __attribute__((visibility("hidden"))) int vorlax_python_face_stub(const char* path) {    \
        const std::string stub = ::vorlax::python::face_python_stub<definition>();                      \
        std::FILE* file = std::fopen(path, "wb");                                                       \
        if (file == nullptr || stub.empty()) return 1;                                                  \
        const bool written = std::fwrite(stub.data(), 1, stub.size(), file) == stub.size();             \
        return std::fclose(file) == 0 && written ? 0 : 1;                                               \
    }                                                                                                   \
    static_assert(true, "")
