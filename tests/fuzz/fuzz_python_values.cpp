// The CPython face's value conversions (vorlax/module/python_words.hpp), in an embedded CPython 3.14:
// the input is a short program whose steps build Python values and value words and check what the
// face makes of them.
//
//   round trip    a random nested value: None, booleans, integers small and big of either sign,
//                 floats of every bit pattern (NaNs, infinities, -0.0), complex numbers, str
//                 (non-ASCII, astral, lone surrogates), bytes, tuples, lists, dicts, sets and
//                 frozensets nested a few levels, keys of every hashable kind, subclasses of the
//                 builtins (some whose methods lie about their value), objects with no vorlax
//                 value, and lists and dicts that hold themselves. to_word must give the word of
//                 exactly what the value holds, and from_word the value back, by the face's
//                 rules: a bool stays a bool and an int an int, a tuple a tuple and a list a list,
//                 a frozenset and every set subclass become a set, a subclass becomes its builtin,
//                 a float keeps its bits (a quiet NaN becomes the one NaN a word stores), keys
//                 the language holds equal are one key (its first place, its last value), dicts keep
//                 their order. A value that cannot convert must raise the exception the face
//                 documents for the first part of it that cannot (its class and its message), or
//                 RecursionError for a value that holds itself.
//   deep          a chain of lists, tuples and dicts tens of thousands deep: converted and back,
//                 or RecursionError, never a crash.
//   words         words made the way a body makes them (big integers of any limbs, str of bytes that
//                 are not UTF-8, symbols, function and type references, one-entry dicts and sets)
//                 and what from_word makes of them.
//   errors        a typed error of each kind, with or without an errno, a text and a file name
//                 (made of pieces that the message is composed of), as the face raises it: the
//                 kind's class (OSError picks the subclass of its errno), errno, strerror and
//                 filename, the text as a note; composed and fixed texts as RuntimeError.
//   results       the other CallResults: immediates, a heap word answered as an immediate, a handle
//                 without a kind of handle, an unknown kind, the exit request.
//   arguments     a call to a declaration with a parameter of every type, bound by the CPython binder:
//                 the words native_arguments makes (integers small or big, floats, texts, flags, and
//                 values converted as above, or the first failure with the note naming its parameter).
//
// After every step the runtime's live-block count is back where it was (no value word leaks), every
// object the step built has the references it had before the conversion, and every object of an
// answer is held once (by its container) unless immortal: no Python reference leaks either.
#include <Python.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "runtime/object/block.h"
#include "vorlax/module/python_words.hpp"

using namespace vorlax;
using vorlax::python::Ref;
using namespace vorlax::native;

namespace {

constexpr int MAX_DEPTH = 6;       // nesting of a round trip's value
constexpr int MAX_NODES = 160;     // objects one round trip's value is made of
constexpr size_t MAX_ITEMS = 8;    // items of one container
constexpr size_t MAX_STEPS = 8;    // steps of one input
constexpr int MAX_DEEP_SHIFT = 14; // a deep chain has up to 2^14 + 255 levels
constexpr size_t STACK_WINDOW = size_t{1} << 20;  // the stack the conversions may use

// ---- the interpreter and the classes the values are made of -------------------------------------

// The subclasses (some of whose methods lie, which no conversion may ask) and the objects that
// have no vorlax value, made once in the interpreter.
constexpr const char* PRELUDE = R"(
import collections, enum, os

class Int(int): pass
class Float(float): pass
class Complex(complex): pass
class Str(str): pass
class Bytes(bytes): pass
class Tuple(tuple): pass
class List(list): pass
class Dict(dict): pass
class Set(set): pass
class Frozen(frozenset): pass
Point = collections.namedtuple("Point", "x y")
OrderedDict = collections.OrderedDict

class LyingInt(int):
    def __abs__(self): return 7
    def __neg__(self): return 7
    def __index__(self): return 7
    def __int__(self): return 7
    def __float__(self): return 7.0

class RaisingInt(int):
    def __abs__(self): raise ArithmeticError("__abs__ was asked")
    def __index__(self): raise ArithmeticError("__index__ was asked")

class LyingFloat(float):
    def __float__(self): return 7.0

class LyingStr(str):
    def __str__(self): return "lie"
    def __len__(self): return 0
    def __iter__(self): return iter(())
    def encode(self, *args, **kwargs): return b"lie"

class LyingTuple(tuple):
    def __len__(self): return 0
    def __iter__(self): return iter(())
    def __getitem__(self, index): raise IndexError("lie")

class LyingList(list):
    def __len__(self): return 0
    def __iter__(self): return iter(())
    def __getitem__(self, index): raise IndexError("lie")

class LyingDict(dict):
    def __len__(self): return 0
    def __iter__(self): return iter(())
    def keys(self): return []
    def items(self): return []
    def values(self): return []
    def __getitem__(self, key): raise KeyError("lie")

class Colour(enum.IntEnum):
    RED = 1
    HUGE = 2**80
    DEEP = -2**70

class Opaque: pass

NO_VALUES = [object(), bytearray(b"x"), memoryview(b"ab"), range(3), Opaque(), int, Ellipsis, print]
HASHABLE_NO_VALUES = [object(), range(2), Opaque(), int, Ellipsis]
strerror = os.strerror
)";

PyObject* g_namespace = nullptr;  // the prelude's globals

PyObject* named(const char* name) {
    PyObject* found = PyDict_GetItemString(g_namespace, name);  // borrowed
    if (found == nullptr) fuzz::fail(std::string("the prelude has no ") + name);
    return found;
}

// The text of the exception being raised (cleared), for a report.
std::string take_exception_text() {
    Ref raised = Ref::steal(PyErr_GetRaisedException());
    if (!raised) return "(no exception)";
    Ref text = Ref::steal(PyObject_Repr(raised.get()));
    const char* utf8 = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
    std::string out = utf8 != nullptr ? utf8 : "(unprintable exception)";
    PyErr_Clear();
    return out;
}

// A Python call the target itself makes must work.
Ref made(PyObject* object, const char* what) {
    if (object == nullptr) fuzz::fail(std::string("cannot make ") + what + ": " + take_exception_text());
    return Ref::steal(object);
}

// The repr of a value for a report (bounded; never fails).
std::string shown(PyObject* object) {
    if (object == nullptr) return "NULL";
    PyObject* saved = PyErr_GetRaisedException();
    Ref text = Ref::steal(PyObject_Repr(object));
    std::string out;
    if (const char* utf8 = text ? PyUnicode_AsUTF8(text.get()) : nullptr) out = utf8;
    else out = "(repr failed)";
    PyErr_Clear();
    PyErr_SetRaisedException(saved);
    if (out.size() > 600) out = out.substr(0, 600) + "...";
    return out;
}

std::string text_of(PyObject* str) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(str, &size);
    if (data == nullptr) {
        PyErr_Clear();
        return shown(str);
    }
    return std::string(data, static_cast<size_t>(size));
}

uint64_t bits_of(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

double double_of(uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// The value of an int (or a subclass) as an exact int, read without asking any method of the object.
Ref exact_int(PyObject* object) {
    const int flags = Py_ASNATIVEBYTES_LITTLE_ENDIAN;
    Py_ssize_t needed = PyLong_AsNativeBytes(object, nullptr, 0, flags);
    if (needed < 0) fuzz::fail("the size of an int: " + take_exception_text());
    std::vector<unsigned char> bytes(static_cast<size_t>(needed) + 1);
    if (PyLong_AsNativeBytes(object, bytes.data(), static_cast<Py_ssize_t>(bytes.size()), flags) < 0) {
        fuzz::fail("the bytes of an int: " + take_exception_text());
    }
    return made(PyLong_FromNativeBytes(bytes.data(), bytes.size(), flags), "an int");
}

// ---- the values a round trip starts from --------------------------------------------------------

struct Built {
    Ref object;
    bool key = false;  // whether it is a key (hashable) in Python
};

class Builder {
public:
    Builder(FuzzedDataProvider& in, std::vector<Ref>& nodes) : m_in(in), m_nodes(nodes) {}

    // Whether a value made holds itself, so that only the garbage collector frees it.
    bool made_cycle() const { return m_cycle; }

    Ref value(int depth) {
        const bool room = depth < MAX_DEPTH && m_budget > 0;
        --m_budget;
        switch (m_in.ConsumeIntegralInRange(0, room ? 18 : 9)) {
        case 0: return keep(Py_NewRef(Py_None));
        case 1: return keep(Py_NewRef(m_in.ConsumeBool() ? Py_True : Py_False));
        case 2: return integer();
        case 3: return real();
        case 4: return complex_number();
        case 5: return text();
        case 6: return bytes();
        case 7: return no_value();
        case 8: return ancestor();
        case 9: return shared();
        case 10:
        case 11: return list(depth);
        case 12: return tuple(depth);
        case 13:
        case 14: return dict(depth);
        case 15: return set(depth);
        case 16: return frozen(depth);
        case 17: return key(depth);
        default: return subclass_container(depth);
        }
    }

    // A value Python can hash: what a dict key or a set element can be.
    Ref key(int depth) {
        const bool room = depth < MAX_DEPTH && m_budget > 0;
        --m_budget;
        switch (m_in.ConsumeIntegralInRange(0, room ? 11 : 8)) {
        case 0: return keep(Py_NewRef(Py_None));
        case 1: return keep(Py_NewRef(m_in.ConsumeBool() ? Py_True : Py_False));
        case 2:
        case 3: return integer();
        case 4: return real();
        case 5: return complex_number();
        case 6: return text();
        case 7: return bytes();
        case 8: {
            PyObject* list = named("HASHABLE_NO_VALUES");
            return keep(Py_NewRef(PyList_GET_ITEM(list, m_in.ConsumeIntegralInRange<Py_ssize_t>(0, PyList_GET_SIZE(list) - 1))));
        }
        case 9:
        case 10: {
            std::vector<Ref> items = keys(depth);
            Ref tuple = tuple_of(items);
            if (m_in.ConsumeBool()) return keep(tuple.release());
            const char* kinds[] = {"Tuple", "LyingTuple", "Point"};
            const char* kind = kinds[m_in.ConsumeIntegralInRange(0, 2)];
            if (std::string_view(kind) == "Point") {
                while (items.size() < 2) items.push_back(Ref::borrow(Py_None));
                return keep(made(PyObject_CallFunctionObjArgs(named("Point"), items[0].get(), items[1].get(), nullptr), "a Point").release());
            }
            return keep(made(PyObject_CallOneArg(named(kind), tuple.get()), kind).release());
        }
        default: {
            std::vector<Ref> items = keys(depth);
            Ref list = list_of(items);
            const char* kind = m_in.ConsumeBool() ? "Frozen" : nullptr;
            PyObject* set = kind != nullptr ? PyObject_CallOneArg(named(kind), list.get()) : PyFrozenSet_New(list.get());
            return keep(made(set, "a frozenset").release());
        }
        }
    }

private:
    Ref keep(PyObject* object) {
        Ref owned = made(object, "a value");
        m_nodes.push_back(Ref::borrow(owned.get()));
        return owned;
    }

    std::vector<Ref> keys(int depth) {
        std::vector<Ref> items;
        const size_t count = m_in.ConsumeIntegralInRange<size_t>(0, MAX_ITEMS / 2);
        for (size_t i = 0; i < count; ++i) items.push_back(key(depth + 1));
        return items;
    }

    static Ref tuple_of(const std::vector<Ref>& items) {
        Ref tuple = made(PyTuple_New(static_cast<Py_ssize_t>(items.size())), "a tuple");
        for (size_t i = 0; i < items.size(); ++i) PyTuple_SET_ITEM(tuple.get(), i, Py_NewRef(items[i].get()));
        return tuple;
    }
    static Ref list_of(const std::vector<Ref>& items) {
        Ref list = made(PyList_New(0), "a list");
        for (const Ref& item : items) {
            if (PyList_Append(list.get(), item.get()) < 0) fuzz::fail("append: " + take_exception_text());
        }
        return list;
    }

public:
    // The scalars, also what a call's arguments are made of.
    Ref integer() {
        static const char* const EDGES[] = {"0", "1", "-1", "2**46-1", "-2**46", "2**46", "-2**46-1", "2**53+1",
                                            "2**63-1", "-2**63", "2**63", "-2**63-1", "2**64-1", "2**64", "-2**64",
                                            "2**64+1", "-2**128", "10**40", "-(2**200-1)"};
        static std::vector<Ref> edges = [] {
            std::vector<Ref> out;
            for (const char* text : EDGES) out.push_back(made(PyRun_String(text, Py_eval_input, g_namespace, g_namespace), text));
            return out;
        }();
        Ref number;
        switch (m_in.ConsumeIntegralInRange(0, 3)) {
        case 0: {
            Ref edge = Ref::borrow(edges[m_in.ConsumeIntegralInRange<size_t>(0, edges.size() - 1)].get());
            Ref delta = made(PyLong_FromLong(m_in.ConsumeIntegralInRange<long>(-2, 2)), "an int");
            number = made(PyNumber_Add(edge.get(), delta.get()), "an int");
            break;
        }
        case 1: number = made(PyLong_FromLongLong(m_in.ConsumeIntegral<int64_t>()), "an int"); break;
        case 2: number = made(PyLong_FromLongLong(m_in.ConsumeIntegralInRange<int64_t>(-300, 300)), "an int"); break;
        default: {
            std::vector<uint8_t> bytes = m_in.ConsumeBytes<uint8_t>(m_in.ConsumeIntegralInRange<size_t>(1, 40));
            if (bytes.empty()) bytes.push_back(0);
            number = made(PyLong_FromNativeBytes(bytes.data(), bytes.size(), Py_ASNATIVEBYTES_LITTLE_ENDIAN), "an int");
        }
        }
        switch (m_in.ConsumeIntegralInRange(0, 7)) {
        case 0: return keep(PyObject_CallOneArg(named("Int"), number.get()));
        case 1: return keep(PyObject_CallOneArg(named("LyingInt"), number.get()));
        case 2: return keep(PyObject_CallOneArg(named("RaisingInt"), number.get()));
        case 3: {
            const char* members[] = {"RED", "HUGE", "DEEP"};
            return keep(PyObject_GetAttrString(named("Colour"), members[m_in.ConsumeIntegralInRange(0, 2)]));
        }
        default: return keep(number.release());
        }
    }

    double some_double() {
        static const uint64_t EDGES[] = {
            0x0000000000000000, 0x8000000000000000, 0x7FF0000000000000, 0xFFF0000000000000,  // ±0, ±inf
            0x7FF8000000000000, 0xFFF8000000000000, 0x7FF8000000000001, 0xFFFFFFFFFFFFFFFF,  // quiet NaNs
            0x7FF0000000000001, 0x7FF4000000000000, 0xFFF0000000000001, 0x7FF7FFFFFFFFFFFF,  // signalling NaNs
            0x0000000000000001, 0x000FFFFFFFFFFFFF, 0x7FEFFFFFFFFFFFFF, 0x3FF0000000000000,  // subnormals, max, 1
            0x43E0000000000000, 0xC3E0000000000000, 0x4440000000000000, 0x3FF8000000000000,  // ±2^63, 2^69, 1.5
            0x42D0000000000000, 0xC2D0000000000000,                                          // ±2^46
        };
        uint64_t bits = m_in.ConsumeBool() ? m_in.PickValueInArray(EDGES) : m_in.ConsumeIntegral<uint64_t>();
        return double_of(bits);
    }

    Ref real() {
        Ref number = made(PyFloat_FromDouble(some_double()), "a float");
        switch (m_in.ConsumeIntegralInRange(0, 5)) {
        case 0: return keep(PyObject_CallOneArg(named("Float"), number.get()));
        case 1: return keep(PyObject_CallOneArg(named("LyingFloat"), number.get()));
        default: return keep(number.release());
        }
    }

    Ref complex_number() {
        const double real = some_double(), imag = some_double();
        Ref number = made(PyComplex_FromDoubles(real, imag), "a complex");
        if (m_in.ConsumeIntegralInRange(0, 3) == 0) return keep(PyObject_CallOneArg(named("Complex"), number.get()));
        return keep(number.release());
    }

    Ref text() {
        std::vector<Py_UCS4> points;
        const size_t count = m_in.ConsumeIntegralInRange<size_t>(0, 12);
        for (size_t i = 0; i < count; ++i) {
            switch (m_in.ConsumeIntegralInRange(0, 9)) {
            case 0: points.push_back(m_in.ConsumeIntegralInRange<Py_UCS4>(0x80, 0xFF)); break;
            case 1: points.push_back(m_in.ConsumeIntegralInRange<Py_UCS4>(0x100, 0xD7FF)); break;
            case 2: points.push_back(m_in.ConsumeIntegralInRange<Py_UCS4>(0xE000, 0xFFFF)); break;
            case 3: points.push_back(m_in.ConsumeIntegralInRange<Py_UCS4>(0x10000, 0x10FFFF)); break;
            case 4: if (m_in.ConsumeIntegralInRange(0, 7) == 0) points.push_back(m_in.ConsumeIntegralInRange<Py_UCS4>(0xD800, 0xDFFF)); break;
            case 5: points.push_back(0); break;
            default: points.push_back(m_in.ConsumeIntegralInRange<Py_UCS4>(0x20, 0x7E)); break;
            }
        }
        Ref str = made(PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, points.data(), static_cast<Py_ssize_t>(points.size())), "a str");
        switch (m_in.ConsumeIntegralInRange(0, 5)) {
        case 0: return keep(PyObject_CallOneArg(named("Str"), str.get()));
        case 1: return keep(PyObject_CallOneArg(named("LyingStr"), str.get()));
        default: return keep(str.release());
        }
    }

    Ref bytes() {
        std::string data = m_in.ConsumeRandomLengthString(16);
        Ref object = made(PyBytes_FromStringAndSize(data.data(), static_cast<Py_ssize_t>(data.size())), "bytes");
        if (m_in.ConsumeIntegralInRange(0, 3) == 0) return keep(PyObject_CallOneArg(named("Bytes"), object.get()));
        return keep(object.release());
    }

private:
    Ref no_value() {
        PyObject* list = named("NO_VALUES");
        return keep(Py_NewRef(PyList_GET_ITEM(list, m_in.ConsumeIntegralInRange<Py_ssize_t>(0, PyList_GET_SIZE(list) - 1))));
    }

    // A list or dict being filled further up: the value then holds itself.
    Ref ancestor() {
        if (m_open.empty() || m_in.ConsumeIntegralInRange(0, 3) != 0) return keep(Py_NewRef(Py_None));
        m_cycle = true;
        return keep(Py_NewRef(m_open[m_in.ConsumeIntegralInRange<size_t>(0, m_open.size() - 1)]));
    }

    // An object made before in this value, held a second time (one being filled: a cycle).
    Ref shared() {
        if (m_nodes.empty()) return keep(Py_NewRef(Py_None));
        PyObject* object = m_nodes[m_in.ConsumeIntegralInRange<size_t>(0, m_nodes.size() - 1)].get();
        for (PyObject* open : m_open) m_cycle = m_cycle || open == object;
        return keep(Py_NewRef(object));
    }

    // Fills `list` (a list or a subclass) with values.
    void fill_list(PyObject* list, int depth) {
        m_open.push_back(list);
        const size_t count = m_in.ConsumeIntegralInRange<size_t>(0, MAX_ITEMS);
        for (size_t i = 0; i < count; ++i) {
            Ref item = value(depth + 1);
            if (PyList_Append(list, item.get()) < 0) fuzz::fail("append: " + take_exception_text());
        }
        m_open.pop_back();
    }

    void fill_dict(PyObject* dict, int depth) {
        m_open.push_back(dict);
        const size_t count = m_in.ConsumeIntegralInRange<size_t>(0, MAX_ITEMS);
        for (size_t i = 0; i < count; ++i) {
            Ref key_object = key(depth + 1);
            Ref item = value(depth + 1);
            if (PyDict_SetItem(dict, key_object.get(), item.get()) < 0) fuzz::fail("dict store: " + take_exception_text());
        }
        m_open.pop_back();
    }

    void fill_set(PyObject* set, int depth) {
        const size_t count = m_in.ConsumeIntegralInRange<size_t>(0, MAX_ITEMS);
        for (size_t i = 0; i < count; ++i) {
            Ref item = key(depth + 1);
            if (PySet_Add(set, item.get()) < 0) fuzz::fail("set add: " + take_exception_text());
        }
    }

    Ref list(int depth) {
        Ref list = keep(PyList_New(0));
        fill_list(list.get(), depth);
        return list;
    }

    Ref tuple(int depth) {
        std::vector<Ref> items;
        const size_t count = m_in.ConsumeIntegralInRange<size_t>(0, MAX_ITEMS);
        for (size_t i = 0; i < count; ++i) items.push_back(value(depth + 1));
        return keep(tuple_of(items).release());
    }

    Ref dict(int depth) {
        Ref dict = keep(PyDict_New());
        fill_dict(dict.get(), depth);
        return dict;
    }

    Ref set(int depth) {
        Ref set = keep(PySet_New(nullptr));
        fill_set(set.get(), depth);
        return set;
    }

    Ref frozen(int depth) {
        std::vector<Ref> items;
        const size_t count = m_in.ConsumeIntegralInRange<size_t>(0, MAX_ITEMS);
        for (size_t i = 0; i < count; ++i) items.push_back(key(depth + 1));
        Ref list = list_of(items);
        return keep(PyFrozenSet_New(list.get()));
    }

    // An instance of a subclass of a container, filled through the base type's own functions.
    Ref subclass_container(int depth) {
        switch (m_in.ConsumeIntegralInRange(0, 8)) {
        case 0:
        case 1: {
            Ref list = keep(PyObject_CallNoArgs(named(m_in.ConsumeBool() ? "List" : "LyingList")));
            fill_list(list.get(), depth);
            return list;
        }
        case 2:
        case 3:
        case 4: {
            const char* kinds[] = {"Dict", "LyingDict", "OrderedDict"};
            Ref dict = keep(PyObject_CallNoArgs(named(kinds[m_in.ConsumeIntegralInRange(0, 2)])));
            fill_dict(dict.get(), depth);
            return dict;
        }
        case 5: {
            Ref set = keep(PyObject_CallNoArgs(named("Set")));
            fill_set(set.get(), depth);
            return set;
        }
        case 6: {
            Ref items = list_of(keys(depth));
            return keep(PyObject_CallOneArg(named("Frozen"), items.get()));
        }
        default: {
            Ref items = tuple(depth);
            return keep(PyObject_CallOneArg(named(m_in.ConsumeBool() ? "Tuple" : "LyingTuple"), items.get()));
        }
        }
    }

    FuzzedDataProvider& m_in;
    std::vector<Ref>& m_nodes;
    std::vector<PyObject*> m_open;  // the lists and dicts being filled, outermost first
    int m_budget = MAX_NODES;
    bool m_cycle = false;
};

// ---- what the face must make of a value ---------------------------------------------------------

struct Failure {
    PyObject* type;    // the exception's class (borrowed: a builtin)
    std::string text;  // its str(); empty for RecursionError, whose text is CPython's
};

bool is_string(PyObject* o) { return PyUnicode_Check(o); }

// Whether the language can hold `o` as a key: None, bool, int, float, complex, str, tuples of keys.
bool is_vorlax_key(PyObject* o) {
    if (o == Py_None || PyBool_Check(o) || PyLong_Check(o) || PyFloat_Check(o) || PyComplex_Check(o) || is_string(o)) {
        return true;
    }
    if (!PyTuple_Check(o)) return false;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(o); ++i) {
        if (!is_vorlax_key(PyTuple_GET_ITEM(o, i))) return false;
    }
    return true;
}

std::string qualname(PyObject* o) {
    Ref name = made(PyType_GetQualName(Py_TYPE(o)), "a type's name");
    return text_of(name.get());
}

// The first failure the face meets converting `o`, walking it as the face does (items in order, a
// dict's key then its value and then whether the key can be one, a set's items in iteration
// order); `path` holds the containers being walked, so a value that holds itself is met.
std::optional<Failure> first_failure(PyObject* o, std::vector<PyObject*>& path) {
    if (o == Py_None || PyBool_Check(o) || PyLong_Check(o) || PyFloat_Check(o) || PyComplex_Check(o) || PyBytes_Check(o)) {
        return std::nullopt;
    }
    if (is_string(o)) {
        Ref encoded = Ref::steal(PyUnicode_AsUTF8String(o));
        if (encoded) return std::nullopt;
        Ref raised = Ref::steal(PyErr_GetRaisedException());
        Ref text = made(PyObject_Str(raised.get()), "an exception's text");
        return Failure{reinterpret_cast<PyObject*>(Py_TYPE(raised.get())), text_of(text.get())};
    }
    const bool container = PyTuple_Check(o) || PyList_Check(o) || PyDict_Check(o) || PyAnySet_Check(o);
    if (!container) return Failure{PyExc_TypeError, "'" + qualname(o) + "' object has no vorlax value"};
    for (PyObject* open : path) {
        if (open == o) return Failure{PyExc_RecursionError, ""};
    }
    path.push_back(o);
    std::optional<Failure> found;
    if (PyTuple_Check(o) || PyList_Check(o)) {
        const bool tuple = PyTuple_Check(o);
        const Py_ssize_t count = tuple ? PyTuple_GET_SIZE(o) : PyList_GET_SIZE(o);
        for (Py_ssize_t i = 0; i < count && !found; ++i) {
            found = first_failure(tuple ? PyTuple_GET_ITEM(o, i) : PyList_GET_ITEM(o, i), path);
        }
    } else if (PyDict_Check(o)) {
        Py_ssize_t position = 0;
        PyObject *key, *value;
        while (!found && PyDict_Next(o, &position, &key, &value)) {
            found = first_failure(key, path);
            if (!found) found = first_failure(value, path);
            if (!found && !is_vorlax_key(key)) {
                found = Failure{PyExc_TypeError, "'" + qualname(key) + "' object is not a hashable vorlax value"};
            }
        }
    } else {
        Ref iterator = made(PyObject_GetIter(o), "a set's iterator");
        while (!found) {
            Ref item = Ref::steal(PyIter_Next(iterator.get()));
            if (!item) break;
            found = first_failure(item.get(), path);
            if (!found && !is_vorlax_key(item.get())) {
                found = Failure{PyExc_TypeError, "'" + qualname(item.get()) + "' object is not a hashable vorlax value"};
            }
        }
        if (PyErr_Occurred()) fuzz::fail("iterating a set: " + take_exception_text());
    }
    path.pop_back();
    return found;
}

// What the face must give back: a scalar as the exact object of its value, containers with their
// items; a dict's entries (key, value, key, value...) and a set's items after the language's
// merging, in order.
struct Expected {
    enum Kind { Scalar, Tuple, List, Dict, Set } kind = Scalar;
    Ref scalar;
    std::vector<Expected> items;
};

// The exact integer of a number key as the language's key equality takes it (keys.h): a bool's 0 or
// 1, an int within 64 bits, a finite float of no fraction below 2^63 in magnitude.
std::optional<int64_t> exact_integer(PyObject* o) {
    if (PyBool_Check(o)) return o == Py_True ? 1 : 0;
    if (PyLong_Check(o)) {
        int overflow = 0;
        long long value = PyLong_AsLongLongAndOverflow(o, &overflow);
        if (value == -1 && PyErr_Occurred()) fuzz::fail("an int's value: " + take_exception_text());
        if (overflow != 0) return std::nullopt;
        return value;
    }
    const double d = PyFloat_AS_DOUBLE(o);
    if (!(d > -9223372036854775808.0 && d < 9223372036854775808.0)) return std::nullopt;
    const auto n = static_cast<int64_t>(d);
    if (static_cast<double>(n) != d) return std::nullopt;
    return n;
}

bool is_number(PyObject* o) { return PyBool_Check(o) || PyLong_Check(o) || PyFloat_Check(o); }

// Whether two keys are one key of the language (equality of keys.h, on the Python objects).
bool same_key(PyObject* a, PyObject* b) {
    if (is_number(a) && is_number(b)) {
        const std::optional<int64_t> x = exact_integer(a), y = exact_integer(b);
        if (x && y) return *x == *y;
        if (x || y) return false;
        if (PyLong_Check(a) && PyLong_Check(b)) {
            Ref ea = exact_int(a), eb = exact_int(b);
            return PyObject_RichCompareBool(ea.get(), eb.get(), Py_EQ) == 1;
        }
        if (PyFloat_Check(a) && PyFloat_Check(b)) return PyFloat_AS_DOUBLE(a) == PyFloat_AS_DOUBLE(b);
        return false;
    }
    if (is_number(a) || is_number(b)) return false;
    if (a == Py_None || b == Py_None) return a == b;
    if (is_string(a) && is_string(b)) return PyUnicode_Compare(a, b) == 0;
    if (PyComplex_Check(a) && PyComplex_Check(b)) {
        const Py_complex x = PyComplex_AsCComplex(a), y = PyComplex_AsCComplex(b);
        return bits_of(x.real) == bits_of(y.real) && bits_of(x.imag) == bits_of(y.imag);
    }
    if (PyTuple_Check(a) && PyTuple_Check(b)) {
        if (PyTuple_GET_SIZE(a) != PyTuple_GET_SIZE(b)) return false;
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(a); ++i) {
            if (!same_key(PyTuple_GET_ITEM(a, i), PyTuple_GET_ITEM(b, i))) return false;
        }
        return true;
    }
    return false;
}

Expected expected_of(PyObject* o) {
    Expected out;
    if (o == Py_None || PyBool_Check(o)) {
        out.scalar = Ref::borrow(o);
    } else if (PyLong_Check(o)) {
        out.scalar = exact_int(o);
    } else if (PyFloat_Check(o)) {
        out.scalar = made(PyFloat_FromDouble(double_of(vorlax_make_float(PyFloat_AS_DOUBLE(o)))), "a float");
    } else if (PyComplex_Check(o)) {
        const Py_complex c = PyComplex_AsCComplex(o);
        out.scalar = made(PyComplex_FromDoubles(c.real, c.imag), "a complex");
    } else if (is_string(o)) {
        out.scalar = made(PyUnicode_FromObject(o), "a str");
    } else if (PyBytes_Check(o)) {
        out.scalar = made(PyBytes_FromStringAndSize(PyBytes_AS_STRING(o), PyBytes_GET_SIZE(o)), "bytes");
    } else if (PyTuple_Check(o) || PyList_Check(o)) {
        const bool tuple = PyTuple_Check(o);
        out.kind = tuple ? Expected::Tuple : Expected::List;
        const Py_ssize_t count = tuple ? PyTuple_GET_SIZE(o) : PyList_GET_SIZE(o);
        for (Py_ssize_t i = 0; i < count; ++i) out.items.push_back(expected_of(tuple ? PyTuple_GET_ITEM(o, i) : PyList_GET_ITEM(o, i)));
    } else if (PyDict_Check(o)) {
        out.kind = Expected::Dict;
        std::vector<PyObject*> first_keys;
        Py_ssize_t position = 0;
        PyObject *key, *value;
        while (PyDict_Next(o, &position, &key, &value)) {
            size_t at = 0;
            while (at < first_keys.size() && !same_key(first_keys[at], key)) ++at;
            if (at < first_keys.size()) {
                out.items[2 * at + 1] = expected_of(value);  // the first key's place, the last value
                continue;
            }
            first_keys.push_back(key);
            out.items.push_back(expected_of(key));
            out.items.push_back(expected_of(value));
        }
    } else {
        out.kind = Expected::Set;
        std::vector<Ref> first_items;
        Ref iterator = made(PyObject_GetIter(o), "a set's iterator");
        while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
            bool seen = false;
            for (const Ref& earlier : first_items) seen = seen || same_key(earlier.get(), item.get());
            if (seen) continue;
            out.items.push_back(expected_of(item.get()));
            first_items.push_back(std::move(item));
        }
        if (PyErr_Occurred()) fuzz::fail("iterating a set: " + take_exception_text());
    }
    return out;
}

// Whether `actual` is exactly what `expected` describes; `why` says where it differs.
bool matches(PyObject* actual, const Expected& expected, std::string& why) {
    if (expected.kind == Expected::Scalar) {
        PyObject* e = expected.scalar.get();
        if (Py_TYPE(actual) != Py_TYPE(e)) {
            why = "type " + qualname(actual) + " for " + qualname(e) + " " + shown(e);
            return false;
        }
        bool same;
        if (PyFloat_CheckExact(e)) same = bits_of(PyFloat_AS_DOUBLE(actual)) == bits_of(PyFloat_AS_DOUBLE(e));
        else if (PyComplex_CheckExact(e)) {
            const Py_complex x = PyComplex_AsCComplex(actual), y = PyComplex_AsCComplex(e);
            same = bits_of(x.real) == bits_of(y.real) && bits_of(x.imag) == bits_of(y.imag);
        } else {
            same = PyObject_RichCompareBool(actual, e, Py_EQ) == 1;
        }
        if (!same) why = shown(actual) + " for " + shown(e);
        return same;
    }
    static PyTypeObject* const TYPES[] = {nullptr, &PyTuple_Type, &PyList_Type, &PyDict_Type, &PySet_Type};
    if (Py_TYPE(actual) != TYPES[expected.kind]) {
        why = "type " + qualname(actual) + " for a " + TYPES[expected.kind]->tp_name;
        return false;
    }
    const size_t count = expected.kind == Expected::Dict ? expected.items.size() / 2 : expected.items.size();
    if (static_cast<size_t>(PyObject_Length(actual)) != count) {
        why = "length " + std::to_string(PyObject_Length(actual)) + " for " + std::to_string(count) + ": " + shown(actual);
        return false;
    }
    switch (expected.kind) {
    case Expected::Tuple:
    case Expected::List:
        for (size_t i = 0; i < count; ++i) {
            PyObject* item = expected.kind == Expected::Tuple ? PyTuple_GET_ITEM(actual, i) : PyList_GET_ITEM(actual, i);
            if (!matches(item, expected.items[i], why)) return false;
        }
        return true;
    case Expected::Dict: {
        Py_ssize_t position = 0;
        PyObject *key, *value;
        for (size_t i = 0; PyDict_Next(actual, &position, &key, &value); ++i) {
            if (!matches(key, expected.items[2 * i], why) || !matches(value, expected.items[2 * i + 1], why)) {
                why = "entry " + std::to_string(i) + ": " + why;
                return false;
            }
        }
        return true;
    }
    default: {
        std::vector<bool> used(count, false);
        Ref iterator = made(PyObject_GetIter(actual), "a set's iterator");
        while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
            bool found = false;
            for (size_t i = 0; i < count && !found; ++i) {
                std::string ignored;
                if (!used[i] && matches(item.get(), expected.items[i], ignored)) used[i] = found = true;
            }
            if (!found) {
                why = "set item " + shown(item.get()) + " not expected";
                return false;
            }
        }
        return true;
    }
    }
}

// Every object of an answer is held once, by its container (the answer itself by the caller),
// unless it is immortal (None, the booleans, small ints, the empty and one-character texts).
void check_held_once(PyObject* o) {
    if (!PyUnstable_IsImmortal(o) && Py_REFCNT(o) != 1) {
        fuzz::fail("an object of the answer is held " + std::to_string(Py_REFCNT(o)) + " times: " + shown(o));
    }
    if (PyTuple_Check(o) || PyList_Check(o)) {
        const bool tuple = PyTuple_Check(o);
        for (Py_ssize_t i = 0; i < (tuple ? PyTuple_GET_SIZE(o) : PyList_GET_SIZE(o)); ++i) {
            check_held_once(tuple ? PyTuple_GET_ITEM(o, i) : PyList_GET_ITEM(o, i));
        }
    } else if (PyDict_Check(o)) {
        Py_ssize_t position = 0;
        PyObject *key, *value;
        while (PyDict_Next(o, &position, &key, &value)) {
            check_held_once(key);
            check_held_once(value);
        }
    }
    // A set's items cannot be reached without an iterator taking references of its own.
}

// The exception being raised is `failure`; it is cleared.
void check_raised(const Failure& failure, const char* what, PyObject* value) {
    Ref raised = Ref::steal(PyErr_GetRaisedException());
    if (!raised) fuzz::fail(std::string(what) + ": failed without an exception, for " + shown(value));
    const std::string got = shown(raised.get());
    if (Py_TYPE(raised.get()) != reinterpret_cast<PyTypeObject*>(failure.type)) {
        fuzz::fail(std::string(what) + " raised " + got + " where " + reinterpret_cast<PyTypeObject*>(failure.type)->tp_name +
                   "(" + failure.text + ") was due, for " + shown(value));
    }
    if (!failure.text.empty()) {
        Ref text = made(PyObject_Str(raised.get()), "an exception's text");
        if (text_of(text.get()) != failure.text) {
            fuzz::fail(std::string(what) + " raised " + got + " where the text '" + failure.text + "' was due, for " + shown(value));
        }
    }
}

// The references every object the step built has.
std::vector<Py_ssize_t> reference_counts(const std::vector<Ref>& nodes) {
    std::vector<Py_ssize_t> counts;
    for (const Ref& node : nodes) counts.push_back(Py_REFCNT(node.get()));
    return counts;
}

void check_reference_counts(const std::vector<Ref>& nodes, const std::vector<Py_ssize_t>& before, const char* what) {
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (Py_REFCNT(nodes[i].get()) != before[i]) {
            fuzz::fail(std::string(what) + ": an object's references went from " + std::to_string(before[i]) + " to " +
                       std::to_string(Py_REFCNT(nodes[i].get())) + ": " + shown(nodes[i].get()));
        }
    }
}

// The word back as a Python object, through from_word (the word stays the caller's) or as a body's
// host value through result_object (which releases it).
Ref back_from(ValueWord word, bool as_result, bool& released) {
    released = as_result;
    if (as_result) return Ref::steal(python::result_object(result_host_value(word), nullptr, nullptr, "probe"));
    return Ref::steal(python::from_word(word));
}

// ---- the steps ----------------------------------------------------------------------------------

void round_trip(FuzzedDataProvider& in) {
    std::vector<Ref> nodes;
    Builder builder(in, nodes);
    Ref value = builder.value(0);
    const bool as_result = in.ConsumeBool();
    const std::vector<Py_ssize_t> before = reference_counts(nodes);
    fuzz::CountBalance<live_blocks> balance;

    std::vector<PyObject*> path;
    const std::optional<Failure> failure = first_failure(value.get(), path);
    ValueWord word = VORLAX_NIL;
    const bool converted = python::to_word(value.get(), word);
    if (failure) {
        if (converted) fuzz::fail("to_word converted " + shown(value.get()) + ", due to fail with " + failure->text);
        check_raised(*failure, "to_word", value.get());
    } else {
        if (!converted) fuzz::fail("to_word refused " + shown(value.get()) + ": " + take_exception_text());
        const Expected expected = expected_of(value.get());
        bool released = false;
        Ref back = back_from(word, as_result, released);
        if (!back) fuzz::fail("from_word failed on the word of " + shown(value.get()) + ": " + take_exception_text());
        if (!released) release_word(word);
        std::string why;
        if (!matches(back.get(), expected, why)) fuzz::fail("round trip of " + shown(value.get()) + ": " + why);
        check_held_once(back.get());

        // The answer converts again to the same.
        ValueWord again = VORLAX_NIL;
        if (!python::to_word(back.get(), again)) fuzz::fail("to_word refused an answer: " + shown(back.get()) + ": " + take_exception_text());
        Ref twice = Ref::steal(python::from_word(again));
        release_word(again);
        if (!twice) fuzz::fail("from_word failed on an answer's word: " + take_exception_text());
        if (!matches(twice.get(), expected, why)) fuzz::fail("second round trip of " + shown(value.get()) + ": " + why);
    }
    if (PyErr_Occurred()) fuzz::fail("an exception left raised: " + take_exception_text());
    balance.finish("round trip");
    check_reference_counts(nodes, before, "round trip");
    // Automatic collection is off (a collection in the middle of a step would free the garbage of
    // an earlier one and change the counts of the objects it held): the cycles go now.
    if (builder.made_cycle()) {
        value = Ref();
        nodes.clear();
        PyGC_Collect();
    }
}

// A chain of one-item lists, tuples and dicts (value under the key 0), thousands deep.
void deep(FuzzedDataProvider& in) {
    const size_t depth = (size_t{1} << in.ConsumeIntegralInRange(4, MAX_DEEP_SHIFT)) + in.ConsumeIntegral<uint8_t>();
    const std::vector<uint8_t> pattern = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(1, 8));
    auto kind_at = [&](size_t level) { return pattern.empty() ? 0 : pattern[level % pattern.size()] % 3; };
    Ref zero = made(PyLong_FromLong(0), "an int");
    Ref chain = made(PyUnicode_FromString("leaf"), "a str");
    for (size_t level = 0; level < depth; ++level) {
        Ref outer;
        switch (kind_at(level)) {
        case 0: outer = made(PyList_New(1), "a list"); PyList_SET_ITEM(outer.get(), 0, chain.release()); break;
        case 1: outer = made(PyTuple_New(1), "a tuple"); PyTuple_SET_ITEM(outer.get(), 0, chain.release()); break;
        default:
            outer = made(PyDict_New(), "a dict");
            if (PyDict_SetItem(outer.get(), zero.get(), chain.get()) < 0) fuzz::fail("dict store: " + take_exception_text());
            chain = Ref();
        }
        chain = std::move(outer);
    }
    fuzz::CountBalance<live_blocks> balance;
    ValueWord word = VORLAX_NIL;
    if (!python::to_word(chain.get(), word)) {
        Ref raised = Ref::steal(PyErr_GetRaisedException());
        if (!PyErr_GivenExceptionMatches(raised.get(), PyExc_RecursionError)) {
            fuzz::fail("a chain " + std::to_string(depth) + " deep raised " + shown(raised.get()));
        }
        balance.finish("a deep chain refused");
        return;
    }
    Ref back = Ref::steal(python::from_word(word));
    release_word(word);
    balance.finish("a deep chain and back");
    if (!back) {
        Ref raised = Ref::steal(PyErr_GetRaisedException());
        if (!PyErr_GivenExceptionMatches(raised.get(), PyExc_RecursionError)) {
            fuzz::fail("the word of a chain " + std::to_string(depth) + " deep raised " + shown(raised.get()));
        }
        return;
    }
    PyObject* at = back.get();
    for (size_t level = depth; level-- > 0;) {
        PyObject* inner = nullptr;
        switch (kind_at(level)) {
        case 0: if (PyList_CheckExact(at) && PyList_GET_SIZE(at) == 1) inner = PyList_GET_ITEM(at, 0); break;
        case 1: if (PyTuple_CheckExact(at) && PyTuple_GET_SIZE(at) == 1) inner = PyTuple_GET_ITEM(at, 0); break;
        default: if (PyDict_CheckExact(at) && PyDict_GET_SIZE(at) == 1) inner = PyDict_GetItemWithError(at, zero.get());
        }
        if (inner == nullptr) fuzz::fail("a chain " + std::to_string(depth) + " deep came back different at level " + std::to_string(level));
        at = inner;
    }
    if (!PyUnicode_Check(at) || PyUnicode_CompareWithASCIIString(at, "leaf") != 0) fuzz::fail("a deep chain lost its leaf");
}

// ---- words as a body makes them -----------------------------------------------------------------

struct Word {
    ValueWord word = VORLAX_NIL;           // owned
    std::optional<Expected> expected;      // what from_word must make, or
    std::optional<std::string> no_python;  // the text of the TypeError it must raise
    bool key = true;                       // whether the word can be a key
};

Word make_word(FuzzedDataProvider& in, int depth) {
    Word out;
    auto scalar = [&](PyObject* object) {
        out.expected = Expected{Expected::Scalar, made(object, "an expected value"), {}};
    };
    switch (in.ConsumeIntegralInRange(0, depth < 3 ? 12 : 9)) {
    case 0: {
        const int64_t n = in.ConsumeIntegralInRange<int64_t>(VORLAX_SMALL_INT_MIN, VORLAX_SMALL_INT_MAX);
        out.word = vorlax_make_int(n);
        scalar(PyLong_FromLongLong(n));
        break;
    }
    case 1: {
        // A big integer of any limbs (the top one not 0), also one within the small range.
        std::vector<uint64_t> limbs(in.ConsumeIntegralInRange<size_t>(0, 4));
        for (uint64_t& limb : limbs) limb = in.ConsumeIntegral<uint64_t>();
        if (!limbs.empty() && limbs.back() == 0) limbs.back() = 1;
        const bool negative = in.ConsumeBool();
        out.word = make_bigint_word(limbs.data(), limbs.size(), negative);
        Ref sum = made(PyLong_FromLong(0), "an int");
        for (size_t i = limbs.size(); i-- > 0;) {
            Ref shift = made(PyLong_FromLong(64), "an int");
            Ref limb = made(PyLong_FromUnsignedLongLong(limbs[i]), "an int");
            Ref shifted = made(PyNumber_Lshift(sum.get(), shift.get()), "an int");
            sum = made(PyNumber_Or(shifted.get(), limb.get()), "an int");
        }
        scalar(negative ? PyNumber_Negative(sum.get()) : sum.release());
        break;
    }
    case 2: {
        const uint64_t bits = in.ConsumeIntegral<uint64_t>();
        out.word = vorlax_make_float_bits(bits);
        scalar(PyFloat_FromDouble(double_of(out.word)));
        break;
    }
    case 3:
        out.word = in.ConsumeBool() ? VORLAX_NIL : vorlax_make_bool(in.ConsumeBool());
        scalar(Py_NewRef(out.word == VORLAX_NIL ? Py_None : out.word == VORLAX_TRUE ? Py_True : Py_False));
        break;
    case 4: {
        // Any bytes: what is not UTF-8 comes back as U+FFFD, as Python's "replace" decodes it.
        const std::string bytes = in.ConsumeRandomLengthString(12);
        out.word = make_str_word(bytes);
        scalar(PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "replace"));
        break;
    }
    case 5: {
        const std::string bytes = in.ConsumeRandomLengthString(12);
        out.word = make_bytes_word(bytes);
        scalar(PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size())));
        out.key = false;
        break;
    }
    case 6: {
        const double real = double_of(in.ConsumeIntegral<uint64_t>()), imag = double_of(in.ConsumeIntegral<uint64_t>());
        out.word = make_complex_word(real, imag);
        scalar(PyComplex_FromDoubles(real, imag));
        break;
    }
    case 7:
        out.word = vorlax_make_id(VORLAX_KIND_SYMBOL, in.ConsumeIntegral<uint32_t>());
        out.no_python = "a vorlax symbol has no Python value";
        break;
    case 8:
        out.word = vorlax_make_id(VORLAX_KIND_FUNCTION_REF, in.ConsumeIntegral<uint32_t>());
        out.no_python = "a vorlax function reference has no Python value";
        out.key = false;
        break;
    case 9:
        out.word = vorlax_make_id(VORLAX_KIND_TYPE_REF, in.ConsumeIntegral<uint32_t>());
        out.no_python = "a vorlax type reference has no Python value";
        out.key = false;
        break;
    case 10:
    case 11: {
        const bool tuple = in.ConsumeBool();
        std::vector<ValueWord> words;
        Expected expected{tuple ? Expected::Tuple : Expected::List, Ref(), {}};
        const size_t count = in.ConsumeIntegralInRange<size_t>(0, 4);
        for (size_t i = 0; i < count; ++i) {
            Word item = make_word(in, depth + 1);
            words.push_back(item.word);
            if (!out.no_python) {
                if (item.no_python) out.no_python = item.no_python;
                else expected.items.push_back(std::move(*item.expected));
            }
            out.key = out.key && item.key;
        }
        out.key = out.key && tuple;
        out.word = tuple ? make_tuple_word(words.data(), words.size()) : make_list_word(words.data(), words.size());
        if (!out.no_python) out.expected = std::move(expected);
        break;
    }
    default: {
        // A dict of one entry or a set of one item, made as a body makes them: a key that cannot be
        // one makes nil.
        const bool set = in.ConsumeBool();
        Word key = make_word(in, depth + 1);
        Word value = set ? Word{} : make_word(in, depth + 1);
        out.word = set ? make_set_word(&key.word, 1) : make_dict_word(&key.word, &value.word, 1);
        out.key = out.word == VORLAX_NIL;  // nil is a key; a dict or set is not
        if (!key.key) {
            if (out.word != VORLAX_NIL) fuzz::fail(std::string("a dict or set was made with a key that cannot be one: ") + to_repr(out.word));
            out.expected = Expected{Expected::Scalar, Ref::borrow(Py_None), {}};
        } else if (key.no_python) {
            out.no_python = key.no_python;
        } else if (value.no_python) {
            out.no_python = value.no_python;
        } else {
            Expected expected{set ? Expected::Set : Expected::Dict, Ref(), {}};
            expected.items.push_back(std::move(*key.expected));
            if (!set) expected.items.push_back(std::move(*value.expected));
            out.expected = std::move(expected);
        }
    }
    }
    return out;
}

void words(FuzzedDataProvider& in) {
    fuzz::CountBalance<live_blocks> balance;
    Word made_word = make_word(in, 0);
    Ref back = Ref::steal(python::from_word(made_word.word));
    if (made_word.no_python) {
        if (back) fuzz::fail("from_word converted a word with no Python value: " + shown(back.get()));
        check_raised(Failure{PyExc_TypeError, *made_word.no_python}, "from_word", nullptr);
    } else {
        if (!back) fuzz::fail("from_word failed: " + take_exception_text());
        std::string why;
        if (!matches(back.get(), *made_word.expected, why)) fuzz::fail("from_word of a body's word: " + why);
        check_held_once(back.get());
    }
    release_word(made_word.word);
    balance.finish("a body's word");
}

// ---- typed errors and the other results ----------------------------------------------------------

struct KindClass {
    native::ErrorKind kind;
    PyObject* const* type;
};
const KindClass KINDS[] = {
    {native::ErrorKind::RuntimeError, &PyExc_RuntimeError},
    {native::ErrorKind::TypeError, &PyExc_TypeError},
    {native::ErrorKind::ValueError, &PyExc_ValueError},
    {native::ErrorKind::OverflowError, &PyExc_OverflowError},
    {native::ErrorKind::KeyError, &PyExc_KeyError},
    {native::ErrorKind::IndexError, &PyExc_IndexError},
    {native::ErrorKind::EOFError, &PyExc_EOFError},
    {native::ErrorKind::NotImplementedError, &PyExc_NotImplementedError},
    {native::ErrorKind::OSError, &PyExc_OSError},
    {native::ErrorKind::IOError, &PyExc_OSError},
    {native::ErrorKind::FileNotFoundError, &PyExc_FileNotFoundError},
    {native::ErrorKind::FileExistsError, &PyExc_FileExistsError},
    {native::ErrorKind::IsADirectoryError, &PyExc_IsADirectoryError},
    {native::ErrorKind::NotADirectoryError, &PyExc_NotADirectoryError},
    {native::ErrorKind::PermissionError, &PyExc_PermissionError},
};

// A text made of the pieces a system error's message is made of, and others: the errno's
// description and its "(os error N)" form, the separators, a quote, NUL, non-ASCII.
std::string message_text(FuzzedDataProvider& in, int os_error) {
    std::string text;
    const size_t pieces = in.ConsumeIntegralInRange<size_t>(0, 6);
    for (size_t i = 0; i < pieces; ++i) {
        switch (in.ConsumeIntegralInRange(0, 9)) {
        case 0: text += os_error_description(os_error); break;
        case 1: text += os_error_text(os_error); break;
        case 2: text += ": "; break;
        case 3: text += "'"; break;
        case 4: text += std::string(1, '\0'); break;
        case 5: text += "é✓😀"; break;
        case 6: text += " (os error "; break;
        default: {
            std::string word = in.ConsumeRandomLengthString(6);
            for (char& c : word) c = static_cast<char>(0x20 + static_cast<unsigned char>(c) % 0x5F);
            text += word;
        }
        }
    }
    return text;
}

std::string without_nul(std::string text) {
    for (char& c : text) c = c == '\0' ? '?' : c;
    return text;
}

Ref str_of(std::string_view text) {
    return made(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr), "a str");
}

// The attribute `name` of `o` equals `expected` (None when null).
void check_attribute(PyObject* o, const char* name, PyObject* expected, const std::string& context) {
    Ref value = made(PyObject_GetAttrString(o, name), name);
    PyObject* want = expected != nullptr ? expected : Py_None;
    if (PyObject_RichCompareBool(value.get(), want, Py_EQ) != 1 || Py_TYPE(value.get()) != Py_TYPE(want)) {
        fuzz::fail(context + ": " + name + " is " + shown(value.get()) + ", not " + shown(want));
    }
}

void check_notes(PyObject* raised, const std::string& note, const std::string& context) {
    PyObject* notes = nullptr;
    if (PyObject_GetOptionalAttrString(raised, "__notes__", &notes) < 0) fuzz::fail("__notes__: " + take_exception_text());
    Ref owned = Ref::steal(notes);
    if (note.empty()) {
        if (owned) fuzz::fail(context + ": notes " + shown(owned.get()) + " where none were due");
        return;
    }
    Ref want = made(Py_BuildValue("[N]", str_of(note).release()), "a list");
    if (!owned || PyObject_RichCompareBool(owned.get(), want.get(), Py_EQ) != 1) {
        fuzz::fail(context + ": notes " + shown(owned.get()) + " where " + shown(want.get()) + " was due");
    }
}

void typed_error(FuzzedDataProvider& in) {
    static const int ERRNOS[] = {0, 0, 0, 1, 2, 4, 5, 9, 10, 11, 13, 17, 20, 21, 22, 28, 32, 36, 39, 110, 111,
                                 -1, 255, 1000, std::numeric_limits<int>::max(), std::numeric_limits<int>::min()};
    const KindClass& kind = in.PickValueInArray(KINDS);
    const int os_error = in.ConsumeBool() ? in.PickValueInArray(ERRNOS) : in.ConsumeIntegralInRange(0, 140);
    const std::string text = message_text(in, os_error), filename = message_text(in, os_error);
    fuzz::CountBalance<live_blocks> balance;
    const native::Error error{.kind = kind.kind, .text = text, .os_error = os_error, .filename = filename};
    const std::string context = "error " + std::string(native::error_kind_name(kind.kind)) + " errno " +
                                std::to_string(os_error) + " text '" + without_nul(text) + "' file '" + without_nul(filename) + "'";
    if (python::result_object(native::result_error(error), nullptr, nullptr, "probe") != nullptr) {
        fuzz::fail(context + ": no exception");
    }
    Ref raised = Ref::steal(PyErr_GetRaisedException());
    if (!raised) fuzz::fail(context + ": failed without an exception");

    PyObject* type = *kind.type;
    if (os_error == 0) {
        if (Py_TYPE(raised.get()) != reinterpret_cast<PyTypeObject*>(type)) fuzz::fail(context + ": raised " + shown(raised.get()));
        Ref want = made(Py_BuildValue("(N)", str_of(text).release()), "a tuple");
        check_attribute(raised.get(), "args", want.get(), context);
        check_notes(raised.get(), "", context);
    } else {
        // OSError itself becomes the subclass of its errno, as Python's own constructor picks it.
        if (type == PyExc_OSError) {
            Ref probe = made(PyObject_CallFunction(PyExc_OSError, "is", os_error, "x"), "an OSError");
            type = reinterpret_cast<PyObject*>(Py_TYPE(probe.get()));
        }
        if (Py_TYPE(raised.get()) != reinterpret_cast<PyTypeObject*>(type)) fuzz::fail(context + ": raised " + shown(raised.get()));
        Ref code = made(PyLong_FromLong(os_error), "an int");
        Ref description = made(PyObject_CallFunction(named("strerror"), "i", os_error), "os.strerror");
        Ref name = filename.empty() ? Ref() : str_of(filename);
        if (PyObject_IsSubclass(type, PyExc_OSError) == 1) {
            check_attribute(raised.get(), "errno", code.get(), context);
            check_attribute(raised.get(), "strerror", description.get(), context);
            check_attribute(raised.get(), "filename", name.get(), context);
        } else {
            Ref want = name ? made(PyTuple_Pack(3, code.get(), description.get(), name.get()), "a tuple")
                            : made(PyTuple_Pack(2, code.get(), description.get()), "a tuple");
            check_attribute(raised.get(), "args", want.get(), context);
        }
        // What was being done, as the message says it (where NUL bytes read '?').
        check_notes(raised.get(), without_nul(text), context);
    }
    balance.finish("a typed error");
}

// ---- a call's arguments -------------------------------------------------------------------------

// A parameter of every type the binder converts to.
constexpr Parameter PROBE_PARAMETERS[] = {
    {.name = "value", .type = ParameterType::Object},
    {.name = "number", .type = ParameterType::Int64, .native = NativeRule::Integer},
    {.name = "small", .type = ParameterType::Int32, .native = NativeRule::Integer},
    {.name = "x", .type = ParameterType::Float, .native = NativeRule::Number},
    {.name = "text", .type = ParameterType::Text, .native = NativeRule::Text},
    {.name = "flag", .type = ParameterType::Flag, .native = NativeRule::Truth},
    {.name = "items", .type = ParameterType::List, .native = NativeRule::List},
    {.name = "mapping", .type = ParameterType::Dict, .native = NativeRule::Dict},
};
constexpr Function PROBE = {.name = "probe", .parameters = PROBE_PARAMETERS};

// The words native_arguments makes of a bound call: an Int64 or Int32 a small integer when it fits,
// else a big integer, of the value the binder read; a Float its float; a Text the str of its UTF-8;
// a Flag the bool; an Object, List or Dict the value's word (or the first conversion's failure, with
// the note naming the parameter).
void call_arguments(FuzzedDataProvider& in) {
    std::vector<Ref> nodes;
    Builder builder(in, nodes);
    std::vector<Ref> given(std::size(PROBE_PARAMETERS));
    for (size_t i = 0; i < given.size(); ++i) {
        if (!in.ConsumeBool()) continue;
        switch (in.ConsumeIntegralInRange(0, 5)) {
        case 0: given[i] = builder.integer(); break;
        case 1: given[i] = builder.real(); break;
        case 2: given[i] = builder.text(); break;
        case 3: given[i] = Ref::borrow(in.ConsumeBool() ? Py_True : Py_False); break;
        default: given[i] = builder.value(MAX_DEPTH - 3);
        }
    }
    // The leading given ones positionally, the others by keyword.
    std::vector<PyObject*> args;
    size_t positional = 0;
    while (positional < given.size() && given[positional]) args.push_back(given[positional++].get());
    Ref names = made(PyTuple_New(0), "a tuple");
    for (size_t i = positional; i < given.size(); ++i) {
        if (!given[i]) continue;
        Ref name = str_of(PROBE_PARAMETERS[i].name);
        Ref longer = made(PySequence_Concat(names.get(), made(PyTuple_Pack(1, name.get()), "a tuple").get()), "a tuple");
        names = std::move(longer);
        args.push_back(given[i].get());
    }
    const std::vector<Py_ssize_t> before = reference_counts(nodes);
    fuzz::CountBalance<live_blocks> balance;
    {
        python::BoundArguments bound;
        if (!python::bind_arguments(PROBE, args.data(), static_cast<Py_ssize_t>(positional),
                                    PyTuple_GET_SIZE(names.get()) > 0 ? names.get() : nullptr, bound,
                                    has_required(PROBE))) {
            // The binder's own refusals (the texts are CPython's; the pytest suite checks them).
            Ref raised = Ref::steal(PyErr_GetRaisedException());
            if (!PyErr_GivenExceptionMatches(raised.get(), PyExc_TypeError) &&
                !PyErr_GivenExceptionMatches(raised.get(), PyExc_OverflowError) &&
                !PyErr_GivenExceptionMatches(raised.get(), PyExc_UnicodeEncodeError)) {
                fuzz::fail("the binder raised " + shown(raised.get()));
            }
        } else {
            std::optional<Failure> failure;
            std::string failing;
            for (size_t i = 0; i < given.size() && !failure; ++i) {
                const ParameterType type = PROBE_PARAMETERS[i].type;
                if (!given[i] || (type != ParameterType::Object && type != ParameterType::List && type != ParameterType::Dict)) continue;
                std::vector<PyObject*> path;
                failure = first_failure(given[i].get(), path);
                failing = PROBE_PARAMETERS[i].name;
            }
            python::OwnedWords owned;
            std::vector<ValueWord> values;
            native::Arguments arguments(PROBE);
            const bool converted = python::native_arguments(PROBE, bound, arguments, values, owned);
            if (failure) {
                if (converted) fuzz::fail("native_arguments converted " + failing + ", due to fail with " + failure->text);
                PyObject* raised = PyErr_GetRaisedException();
                PyErr_SetRaisedException(Py_NewRef(raised));
                check_raised(*failure, "native_arguments", given[0].get());
                check_notes(raised, "while processing '" + failing + "'", "native_arguments");
                Py_DECREF(raised);
            } else {
                if (!converted) fuzz::fail("native_arguments refused: " + take_exception_text());
                for (size_t i = 0; i < given.size(); ++i) {
                    PyObject* o = given[i].get();
                    if (o == nullptr) {
                        if (arguments.given(i)) fuzz::fail("a parameter not given has a word");
                        continue;
                    }
                    const ValueWord word = arguments.word(i);
                    std::string why;
                    switch (PROBE_PARAMETERS[i].type) {
                    case ParameterType::Int64:
                    case ParameterType::Int32: {
                        const long long n = PyLong_AsLongLong(o);
                        const bool small = n >= VORLAX_SMALL_INT_MIN && n <= VORLAX_SMALL_INT_MAX;
                        if (!vorlax_is_kind(word, small ? VORLAX_KIND_INT : VORLAX_KIND_BIGINT)) fuzz::fail("an integer's word is of kind " + std::string(kind_name(word)));
                        int64_t value = 0;
                        if (integer_of_word(word, value) != 1 || value != n) fuzz::fail("an integer argument's word holds " + to_repr(word) + " for " + std::to_string(n));
                        break;
                    }
                    case ParameterType::Float:
                        if (word != vorlax_make_float(PyFloat_AsDouble(o))) fuzz::fail("a float argument's word is " + to_repr(word) + " for " + shown(o));
                        break;
                    case ParameterType::Text: {
                        Py_ssize_t size = 0;
                        const char* utf8 = PyUnicode_AsUTF8AndSize(o, &size);
                        if (!vorlax_is_kind(word, VORLAX_KIND_STR) || utf8 == nullptr ||
                            arguments.text(i) != std::string_view(utf8, static_cast<size_t>(size))) {
                            fuzz::fail("a text argument's word is " + to_repr(word) + " for " + shown(o));
                        }
                        break;
                    }
                    case ParameterType::Flag:
                        if (word != vorlax_make_bool(o == Py_True)) fuzz::fail("a flag argument's word is " + to_repr(word));
                        break;
                    default: {
                        Ref back = Ref::steal(python::from_word(word));
                        if (!back || !matches(back.get(), expected_of(o), why)) fuzz::fail("the word of argument " + std::string(PROBE_PARAMETERS[i].name) + ": " + why + take_exception_text());
                    }
                    }
                }
            }
        }
    }
    if (PyErr_Occurred()) fuzz::fail("an exception left raised: " + take_exception_text());
    balance.finish("a call's arguments");
    check_reference_counts(nodes, before, "a call's arguments");
    if (builder.made_cycle()) {
        given.clear();
        nodes.clear();
        PyGC_Collect();
    }
}

// A handle of no kind the face knows; its object counts its destruction.
int g_destroyed = 0;
const char HANDLE_TYPE = 0;

void other_result(FuzzedDataProvider& in) {
    fuzz::CountBalance<live_blocks> balance;
    auto expect_raised = [](PyObject* type, const std::string& text) {
        Failure failure{type, text};
        check_raised(failure, "result_object", nullptr);
    };
    switch (in.ConsumeIntegralInRange(0, 6)) {
    case 0: {
        // An immediate: None, a boolean, a small integer, a float.
        const ValueWord words[] = {VORLAX_NIL, VORLAX_TRUE, VORLAX_FALSE,
                                   vorlax_make_int(in.ConsumeIntegralInRange<int64_t>(VORLAX_SMALL_INT_MIN, VORLAX_SMALL_INT_MAX)),
                                   vorlax_make_float_bits(in.ConsumeIntegral<uint64_t>())};
        const ValueWord word = in.PickValueInArray(words);
        Ref answer = Ref::steal(python::result_object(result_value(Immediate::of(word)), nullptr, nullptr, "probe"));
        Ref direct = Ref::steal(python::from_word(word));
        if (!answer || !direct || Py_TYPE(answer.get()) != Py_TYPE(direct.get()) ||
            (PyFloat_Check(direct.get()) ? bits_of(PyFloat_AS_DOUBLE(answer.get())) != bits_of(PyFloat_AS_DOUBLE(direct.get()))
                                         : PyObject_RichCompareBool(answer.get(), direct.get(), Py_EQ) != 1)) {
            fuzz::fail("an immediate answered " + shown(answer.get()) + ", its word " + shown(direct.get()));
        }
        break;
    }
    case 1: {
        // A heap word answered as an immediate is refused and left alone.
        const ValueWord word = make_str_word(in.ConsumeRandomLengthString(8));
        const CallResult result{word, STATUS_OK, KIND_VALUE, nullptr};
        if (python::result_object(result, nullptr, nullptr, "probe") != nullptr) fuzz::fail("a heap immediate was taken");
        expect_raised(PyExc_SystemError, "probe() answered a heap value as an immediate");
        release_word(word);
        break;
    }
    case 2: {
        // A handle from a module with no kind of handle is given back.
        g_destroyed = 0;
        const uint64_t handle = add_handle(&HANDLE_TYPE, &g_destroyed, nullptr, [](void* count) noexcept { ++*static_cast<int*>(count); });
        if (python::result_object(result_handle(handle), nullptr, nullptr, "probe") != nullptr) fuzz::fail("a handle was taken");
        expect_raised(PyExc_SystemError, "probe() answered a handle, but the module has no kind of handle");
        if (g_destroyed != 1) fuzz::fail("the refused handle was not given back");
        break;
    }
    case 3: {
        const uint32_t kind = in.ConsumeIntegralInRange<uint32_t>(3, UINT32_MAX);
        const CallResult result{VORLAX_NIL, STATUS_OK, kind, nullptr};
        if (python::result_object(result, nullptr, nullptr, "probe") != nullptr) fuzz::fail("an unknown kind was taken");
        expect_raised(PyExc_SystemError, "probe() answered a result of unknown kind " + std::to_string(kind));
        break;
    }
    case 4: {
        const int32_t code = in.ConsumeIntegral<int32_t>();
        if (python::result_object(result_exit(code), nullptr, nullptr, "probe") != nullptr) fuzz::fail("an exit was taken");
        Ref raised = Ref::steal(PyErr_GetRaisedException());
        Ref want = made(PyLong_FromLong(code), "an int");
        if (!raised || Py_TYPE(raised.get()) != reinterpret_cast<PyTypeObject*>(PyExc_SystemExit)) {
            fuzz::fail("an exit request raised " + shown(raised.get()));
        }
        check_attribute(raised.get(), "code", want.get(), "exit(" + std::to_string(code) + ")");
        break;
    }
    default: {
        // A composed text, or a fixed one, with no kind: RuntimeError with the whole text, whatever
        // it says.
        static const char* const FIXED[] = {"ValueError: looks typed", "OSError: Permission denied (os error 13)", "", "plain"};
        const char* fixed = in.ConsumeBool() ? in.PickValueInArray(FIXED) : nullptr;
        const std::string text = fixed != nullptr ? fixed : message_text(in, in.ConsumeIntegralInRange(1, 40));
        const CallResult result = fixed != nullptr ? native::result_error(fixed) : native::result_error_text(text);
        if (python::result_object(result, nullptr, nullptr, "probe") != nullptr) fuzz::fail("an error was taken");
        Ref raised = Ref::steal(PyErr_GetRaisedException());
        if (!raised || Py_TYPE(raised.get()) != reinterpret_cast<PyTypeObject*>(PyExc_RuntimeError)) {
            fuzz::fail("a text without a kind raised " + shown(raised.get()));
        }
        Ref want = made(Py_BuildValue("(N)", str_of(without_nul(text)).release()), "a tuple");
        check_attribute(raised.get(), "args", want.get(), "a text without a kind");
    }
    }
    if (PyErr_Occurred()) fuzz::fail("an exception left raised: " + take_exception_text());
    balance.finish("a result");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The interpreter's objects come from malloc, so AddressSanitizer sees each one; no signal
    // handlers (libFuzzer's stay), no site, no environment, a fixed hash seed (a set's order then
    // depends on the input alone).
    PyPreConfig preconfig;
    PyPreConfig_InitIsolatedConfig(&preconfig);
    preconfig.allocator = PYMEM_ALLOCATOR_MALLOC;
    PyStatus status = Py_PreInitialize(&preconfig);
    if (PyStatus_Exception(status)) Py_ExitStatusException(status);
    PyConfig config;
    PyConfig_InitIsolatedConfig(&config);
    status = PyConfig_SetBytesString(&config, &config.home, VORLAX_FUZZ_PYTHON_HOME);
    if (!PyStatus_Exception(status)) {
        config.install_signal_handlers = 0;
        config.site_import = 0;
        config.write_bytecode = 0;
        config.use_hash_seed = 1;
        config.hash_seed = 0;
        status = Py_InitializeFromConfig(&config);
    }
    PyConfig_Clear(&config);
    if (PyStatus_Exception(status)) Py_ExitStatusException(status);

    g_namespace = PyDict_New();
    if (g_namespace == nullptr || PyDict_SetItemString(g_namespace, "__builtins__", PyEval_GetBuiltins()) < 0) {
        fuzz::fail("no namespace");
    }
    Ref ran = Ref::steal(PyRun_String(PRELUDE, Py_file_input, g_namespace, g_namespace));
    if (!ran) fuzz::fail("the prelude failed: " + take_exception_text());
    // The steps collect the cycles they make themselves (round_trip).
    PyGC_Disable();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The conversions may use STACK_WINDOW of the stack below this frame before they raise
    // RecursionError: a value that holds itself is converted that deep before it is refused, and on
    // the whole stack of the main thread one such value took tens of milliseconds.
    char here;
    auto* stack_start = reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(&here) & ~uintptr_t{4095}) - STACK_WINDOW;
    if (PyUnstable_ThreadState_SetStackProtection(PyThreadState_Get(), stack_start, STACK_WINDOW) < 0) {
        fuzz::fail("the stack window: " + take_exception_text());
    }
    FuzzedDataProvider in(data, size);
    for (size_t step = 0; step < MAX_STEPS && in.remaining_bytes() > 0; ++step) {
        switch (in.ConsumeIntegralInRange(0, 10)) {
        case 0: deep(in); break;
        case 1: words(in); break;
        case 2:
        case 3: typed_error(in); break;
        case 4: other_result(in); break;
        case 5: call_arguments(in); break;
        default: round_trip(in);
        }
    }
    return 0;
}
