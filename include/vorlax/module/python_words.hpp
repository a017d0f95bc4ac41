// One body for both faces: the CPython face of a native module definition (part of the module
// kit: C++20, header-only, installed under include/vorlax/module/). Include it where <Python.h>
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
// The kit's heap. Under CPython there is no VM, so the kit makes the value words itself: the blocks
// have the layouts of vorlax/heap.h, come from malloc and start with counts 1 and 1, exactly as a
// host's would. For the length of each call the kit's own HostApi (`kit_host()`) stands in for the
// VM's (native::host() answers it on the calling thread), so what a body makes with make_str,
// make_bytes, make_list or make_dict comes from the kit too (a make_dict key that cannot be one
// fails the call with TypeError). Ownership follows the plug-in
// contract: the argument words are the kit's, lent to the body for the call and released after it;
// a KIND_HOST_VALUE result passes to the kit, which converts it and releases it. `release` drops
// one reference and, after the last, destroys the body by kind (strings, bytes, tuples, big
// integers, lists, dicts, sets, complex numbers: the kinds the kit makes) and frees the block. A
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

#include <sys/random.h>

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

// ---- the kit's heap ---------------------------------------------------------------------------

namespace kit_heap {

[[noreturn]] inline void fatal(const char* what) {
    std::fprintf(stderr, "vorlax module kit: fatal: %s\n", what);
    std::abort();
}

inline void* allocate(size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) fatal("out of memory");
    return block;
}

// A new block of `size` bytes (header included) with counts 1 and 1; answers the body.
inline void* new_body(size_t size) {
    auto* header = static_cast<VxHeapHeader*>(allocate(size));
    std::memset(header, 0, size);
    header->strong = 1;
    header->weak = 1;
    return header + 1;
}

inline ValueWord make_str(const char* utf8, size_t length) noexcept {
    auto* body = static_cast<VxStrBody*>(new_body(VORLAX_STR_BLOCK_SIZE));
    if (length != 0) {
        body->text.data = static_cast<char*>(allocate(length));
        std::memcpy(body->text.data, utf8, length);
        body->text.capacity = length;
        body->text.length = length;
    }
    return vorlax_make_heap(VORLAX_KIND_STR, body);
}

inline ValueWord make_bytes(const uint8_t* data, size_t length) noexcept {
    auto* body = static_cast<VxBytesBody*>(new_body(VORLAX_BYTES_BLOCK_SIZE));
    if (length != 0) {
        body->data = static_cast<uint8_t*>(allocate(length));
        std::memcpy(body->data, data, length);
        body->length = length;
    }
    return vorlax_make_heap(VORLAX_KIND_BYTES, body);
}

// Takes over the references of the `count` words at `items`.
inline ValueWord make_list(const ValueWord* items, size_t count) noexcept {
    auto* body = static_cast<VxListBody*>(new_body(VORLAX_LIST_BLOCK_SIZE));
    if (count != 0) {
        body->items = static_cast<ValueWord*>(allocate(count * sizeof(ValueWord)));
        std::memcpy(body->items, items, count * sizeof(ValueWord));
        body->capacity = count;
        body->length = count;
    }
    return vorlax_make_heap(VORLAX_KIND_LIST, body);
}

// Takes over the references of the `count` words at `items`.
inline ValueWord make_tuple(const ValueWord* items, size_t count) {
    auto* body = static_cast<VxTupleBody*>(new_body(VORLAX_TUPLE_BLOCK_SIZE));
    if (count != 0) {
        body->items = static_cast<ValueWord*>(allocate(count * sizeof(ValueWord)));
        std::memcpy(body->items, items, count * sizeof(ValueWord));
        body->count = count;
    }
    return vorlax_make_heap(VORLAX_KIND_TUPLE, body);
}

inline ValueWord make_complex(double real, double imag) {
    auto* body = static_cast<VxComplexBody*>(new_body(VORLAX_EXTENDED_BLOCK_SIZE));
    body->tag = VORLAX_EXTENDED_COMPLEX;
    body->real = real;
    body->imag = imag;
    return vorlax_make_heap(VORLAX_KIND_EXTENDED, body);
}

// A big integer of `limbs` (least significant first, the top one not 0), negative when asked:
// GMP's record with limbs from malloc, as GMP's default memory functions keep them.
inline ValueWord make_bigint(const uint64_t* limbs, size_t count, bool negative) {
    auto* body = static_cast<VxBigIntBody*>(new_body(VORLAX_BIGINT_BLOCK_SIZE));
    if (count > static_cast<size_t>(INT32_MAX)) fatal("big integer too large");
    if (count != 0) {
        body->limbs = static_cast<uint64_t*>(allocate(count * sizeof(uint64_t)));
        std::memcpy(body->limbs, limbs, count * sizeof(uint64_t));
        body->alloc = static_cast<int32_t>(count);
        body->size = negative ? -static_cast<int32_t>(count) : static_cast<int32_t>(count);
    }
    return vorlax_make_heap(VORLAX_KIND_BIGINT, body);
}

inline void release(ValueWord word) noexcept;
inline void release_key_value(ValueWord word) { release(word); }

// Destroys the body of a heap word whose last strong reference went, then gives up the weak count.
inline void destroy(ValueWord word) noexcept {
    void* body = vorlax_body(word);
    switch (vorlax_kind(word)) {
    case VORLAX_KIND_STR: {
        auto* str = static_cast<VxStrBody*>(body);
        if (str->text.capacity != 0) std::free(str->text.data);
        break;
    }
    case VORLAX_KIND_BYTES: {
        auto* bytes = static_cast<VxBytesBody*>(body);
        if (bytes->length != 0) std::free(bytes->data);
        break;
    }
    case VORLAX_KIND_TUPLE: {
        auto* tuple = static_cast<VxTupleBody*>(body);
        for (uint64_t i = 0; i < tuple->count; ++i) release(tuple->items[i]);
        if (tuple->count != 0) std::free(tuple->items);
        break;
    }
    case VORLAX_KIND_BIGINT: {
        auto* n = static_cast<VxBigIntBody*>(body);
        if (n->alloc != 0) std::free(n->limbs);
        break;
    }
    case VORLAX_KIND_LIST: {
        auto* list = static_cast<VxListBody*>(body);
        for (uint64_t i = 0; i < list->length; ++i) release(list->items[i]);
        if (list->capacity != 0) std::free(list->items);
        break;
    }
    case VORLAX_KIND_DICT: {
        auto* dict = static_cast<VxDictBody*>(body);
        for (uint64_t i = 0; i < dict->length; ++i) {
            vorlax_key_release(&dict->entries[i].key, release_key_value);
            release(dict->entries[i].value);
        }
        if (dict->capacity != 0) std::free(dict->entries);
        vorlax_index_free(&dict->index);
        break;
    }
    case VORLAX_KIND_SET: {
        auto* set = static_cast<VxSetBody*>(body);
        for (uint64_t i = 0; i < set->length; ++i) vorlax_key_release(&set->entries[i].key, release_key_value);
        if (set->capacity != 0) std::free(set->entries);
        vorlax_index_free(&set->index);
        break;
    }
    case VORLAX_KIND_EXTENDED:
        if (*static_cast<uint64_t*>(body) != VORLAX_EXTENDED_COMPLEX) fatal("released an object the kit never makes");
        break;
    default:
        fatal("released an object the kit never makes");
    }
    VxHeapHeader* header = vorlax_header_of(body);
    if (vorlax_count_release_weak(header)) std::free(header);
}

// Drops one reference of `word` (nothing for immediates and floats), destroying it after the last.
inline void release(ValueWord word) noexcept {
    if (vorlax_release_is_last(word)) destroy(word);
}

// The thread's source of SipHash key pairs for new dicts and sets (16 random bytes, then the pair
// with k0 counting the tables made before on the thread).
inline void next_key_pair(uint64_t& k0, uint64_t& k1) {
    thread_local VxHashKeySource source{};
    thread_local bool started = false;
    if (!started) {
        unsigned char random[16];
        size_t got = 0;
        while (got < sizeof random) {
            ssize_t n = getrandom(random + got, sizeof random - got, 0);
            if (n < 0) fatal("getrandom failed");
            got += static_cast<size_t>(n);
        }
        vorlax_hash_key_source_init(&source, random);
        started = true;
    }
    vorlax_hash_key_source_next(&source, &k0, &k1);
}

// The hashable key of a word, adding the references it keeps; false when the kind has none.
inline bool key_of(ValueWord word, VxHashKey& out) {
    if (vorlax_is_float(word)) {
        out = vorlax_key_float_bits(word);
        return true;
    }
    const void* body = vorlax_body(word);
    switch (vorlax_kind(word)) {
    case VORLAX_KIND_INT: out = vorlax_key_int(vorlax_as_int(word)); return true;
    case VORLAX_KIND_BOOL: out = vorlax_key_bool(vorlax_as_bool(word)); return true;
    case VORLAX_KIND_NIL: out = vorlax_key_nil(); return true;
    case VORLAX_KIND_STR:
        vorlax_retain(word);
        out = vorlax_key_str(static_cast<const VxStrBody*>(body));
        return true;
    case VORLAX_KIND_BIGINT:
        vorlax_retain(word);
        out = vorlax_key_bigint(static_cast<const VxBigIntBody*>(body));
        return true;
    case VORLAX_KIND_TUPLE: {
        const auto* tuple = static_cast<const VxTupleBody*>(body);
        if (tuple->count == 0) {
            out = vorlax_key_tuple(nullptr);
            return true;
        }
        VxKeyArray* array = vorlax_key_array_new(tuple->count);
        for (uint64_t i = 0; i < tuple->count; ++i) {
            if (!key_of(tuple->items[i], vorlax_key_array_keys(array)[i])) {
                VxHashKey partial = vorlax_key_tuple(array);
                vorlax_key_release(&partial, release_key_value);
                return false;
            }
        }
        out = vorlax_key_tuple(array);
        return true;
    }
    case VORLAX_KIND_EXTENDED:
        if (*static_cast<const uint64_t*>(body) == VORLAX_EXTENDED_COMPLEX) {
            const auto* c = static_cast<const VxComplexBody*>(body);
            uint64_t real, imag;
            std::memcpy(&real, &c->real, 8);
            std::memcpy(&imag, &c->imag, 8);
            out = vorlax_key_complex(real, imag);
            return true;
        }
        return false;
    default: return false;
    }
}

// The ordered map of a dict (Entry = VxDictEntry) or a set (VxSetEntry) while the kit fills it.
template <class Body, class Entry>
struct MapFiller {
    Body* body;

    // The position of an entry whose key equals `key`, or -1.
    int64_t find(const VxHashKey& key, uint64_t hash) const {
        VxIndexProbe probe;
        uint64_t bucket;
        vorlax_index_probe_begin(&probe, &body->index, hash);
        while (vorlax_index_probe_next(&probe, &body->index, &bucket)) {
            uint64_t position = *vorlax_index_slot(&body->index, bucket);
            if (body->entries[position].hash == hash && vorlax_keys_equal(&body->entries[position].key, &key)) {
                return static_cast<int64_t>(position);
            }
        }
        return -1;
    }

    // Appends a new entry for `key` (taken over) or answers the one whose key is equal (and
    // releases `key`).
    Entry& insert(VxHashKey key) {
        const uint64_t hash = vorlax_key_hash(&key, body->k0, body->k1);
        if (int64_t found = find(key, hash); found >= 0) {
            vorlax_key_release(&key, release_key_value);
            return body->entries[found];
        }
        if (body->length == body->capacity) {
            uint64_t capacity = body->capacity == 0 ? 4 : body->capacity * 2;
            auto* entries = static_cast<Entry*>(std::realloc(body->entries, capacity * sizeof(Entry)));
            if (entries == nullptr) fatal("out of memory");
            body->entries = entries;
            body->capacity = capacity;
        }
        vorlax_index_reserve_one(&body->index, body->length, &body->entries[0].hash, sizeof(Entry));
        Entry& entry = body->entries[body->length];
        std::memset(&entry, 0, sizeof entry);
        entry.key = key;
        entry.hash = hash;
        vorlax_index_insert(&body->index, hash, body->length);
        ++body->length;
        return entry;
    }
};

inline VxDictBody* new_dict() {
    auto* body = static_cast<VxDictBody*>(new_body(VORLAX_DICT_BLOCK_SIZE));
    next_key_pair(body->k0, body->k1);
    return body;
}

inline VxSetBody* new_set() {
    auto* body = static_cast<VxSetBody*>(new_body(VORLAX_SET_BLOCK_SIZE));
    next_key_pair(body->k0, body->k1);
    return body;
}

// Set when make_dict was given a key of a kind that has no hashable key (a list, a dict, bytes):
// the pair is left out and the call that made it fails with TypeError (result_object).
inline thread_local bool t_unhashable_key = false;

// Takes over every key and value; a repeated key keeps its first position and its last value. A
// key that cannot be one is released with its value and noted in t_unhashable_key.
inline ValueWord make_dict(const ValueWord* keys, const ValueWord* values, size_t count) noexcept {
    VxDictBody* body = new_dict();
    MapFiller<VxDictBody, VxDictEntry> filler{body};
    for (size_t i = 0; i < count; ++i) {
        VxHashKey key;
        const bool hashable = key_of(keys[i], key);
        release(keys[i]);
        if (!hashable) {
            release(values[i]);
            t_unhashable_key = true;
            continue;
        }
        VxDictEntry& entry = filler.insert(key);
        release(entry.value);  // a new entry's word is 0 (the float +0.0), which owns nothing
        entry.value = values[i];
    }
    return vorlax_make_heap(VORLAX_KIND_DICT, body);
}

}  // namespace kit_heap

// The kit's HostApi: what bodies make values with while they run under CPython.
inline const HostApi& kit_host() noexcept {
    static constexpr HostApi table = {kit_heap::make_str, kit_heap::make_bytes, kit_heap::make_list,
                                      kit_heap::make_dict};
    return table;
}

// Words owned by the kit for the length of one call: released, in order, when it ends.
class OwnedWords {
public:
    OwnedWords() = default;
    OwnedWords(const OwnedWords&) = delete;
    OwnedWords& operator=(const OwnedWords&) = delete;
    ~OwnedWords() {
        for (ValueWord word : m_words) kit_heap::release(word);
    }
    ValueWord keep(ValueWord word) {
        m_words.push_back(word);
        return word;
    }

private:
    std::vector<ValueWord> m_words;
};

// Makes the kit's HostApi the calling thread's host for the life of the scope.
class KitHostScope {
public:
    KitHostScope() : m_before(native::detail::t_calling_host) {
        native::detail::t_calling_host = &kit_host();
        // Relaxed is enough: host() on this thread reads both after this thread wrote them.
        native::detail::g_calling_hosts.store(true, std::memory_order_relaxed);
    }
    ~KitHostScope() { native::detail::t_calling_host = m_before; }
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
    ~Word() { kit_heap::release(m_word); }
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
        for (ValueWord word : words) kit_heap::release(word);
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
    // A big integer: the magnitude's bytes, little-endian, as 64-bit limbs.
    const bool negative = overflow < 0 || (overflow == 0 && small < 0);
    Ref magnitude = Ref::steal(PyNumber_Absolute(object));
    if (!magnitude) return false;
    const int flags = Py_ASNATIVEBYTES_LITTLE_ENDIAN | Py_ASNATIVEBYTES_UNSIGNED_BUFFER;
    Py_ssize_t needed = PyLong_AsNativeBytes(magnitude.get(), nullptr, 0, flags);
    if (needed < 0) return false;
    std::vector<uint64_t> limbs((static_cast<size_t>(needed) + 7) / 8, 0);
    if (PyLong_AsNativeBytes(magnitude.get(), limbs.data(), static_cast<Py_ssize_t>(limbs.size() * 8), flags) < 0) {
        return false;
    }
    while (!limbs.empty() && limbs.back() == 0) limbs.pop_back();
    out = kit_heap::make_bigint(limbs.data(), limbs.size(), negative);
    return true;
}

// The hashable key of a converted key word; TypeError when its kind has none.
inline bool key_word(PyObject* object, ValueWord word, VxHashKey& key) {
    if (kit_heap::key_of(word, key)) return true;
    Ref qualname = Ref::steal(PyType_GetQualName(Py_TYPE(object)));
    if (qualname) PyErr_Format(PyExc_TypeError, "'%U' object is not a hashable vorlax value", qualname.get());
    return false;
}

inline bool dict_word(PyObject* object, ValueWord& out) {
    Word dict(vorlax_make_heap(VORLAX_KIND_DICT, kit_heap::new_dict()));
    kit_heap::MapFiller<VxDictBody, VxDictEntry> filler{static_cast<VxDictBody*>(vorlax_body(dict.get()))};
    Py_ssize_t position = 0;
    PyObject *key_object, *value_object;
    while (PyDict_Next(object, &position, &key_object, &value_object)) {
        Word key_value, value;
        VxHashKey key;
        if (!to_word(key_object, *key_value.out()) || !key_word(key_object, key_value.get(), key)) return false;
        if (!to_word(value_object, *value.out())) {
            vorlax_key_release(&key, kit_heap::release_key_value);
            return false;
        }
        VxDictEntry& entry = filler.insert(key);
        kit_heap::release(entry.value);  // a repeated key (equal here, not in Python) keeps the last value
        entry.value = value.release();
    }
    out = dict.release();
    return true;
}

inline bool set_word(PyObject* object, ValueWord& out) {
    Word set(vorlax_make_heap(VORLAX_KIND_SET, kit_heap::new_set()));
    kit_heap::MapFiller<VxSetBody, VxSetEntry> filler{static_cast<VxSetBody*>(vorlax_body(set.get()))};
    Ref iterator = Ref::steal(PyObject_GetIter(object));
    if (!iterator) return false;
    while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
        Word element;
        VxHashKey key;
        if (!to_word(item.get(), *element.out()) || !key_word(item.get(), element.get(), key)) return false;
        filler.insert(key);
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
        out = kit_heap::make_complex(c.real, c.imag);
        return true;
    }
    if (PyUnicode_Check(object)) {
        Py_ssize_t size = 0;
        const char* data = PyUnicode_AsUTF8AndSize(object, &size);
        if (!data) return false;
        out = kit_heap::make_str(data, static_cast<size_t>(size));
        return true;
    }
    if (PyBytes_Check(object)) {
        out = kit_heap::make_bytes(reinterpret_cast<const uint8_t*>(PyBytes_AS_STRING(object)),
                                   static_cast<size_t>(PyBytes_GET_SIZE(object)));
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
            out = PyTuple_Check(object) ? kit_heap::make_tuple(words.data(), words.size())
                                        : kit_heap::make_list(words.data(), words.size());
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

// Raises the exception a failed call's message names: "<Name>: <text>" raises the builtin
// exception <Name> (a subclass of BaseException) with <text>; any other message, RuntimeError
// with the whole message.
inline PyObject* raise_message(const char* message) {
    const std::string_view text = message != nullptr ? message : "";
    const size_t colon = text.find(": ");
    if (colon != std::string_view::npos && colon > 0) {
        const std::string name(text.substr(0, colon));
        bool identifier = true;
        for (char c : name) identifier = identifier && (std::isalnum(static_cast<unsigned char>(c)) || c == '_');
        if (identifier) {
            Ref builtins = Ref::steal(PyImport_ImportModule("builtins"));
            if (!builtins) return nullptr;
            PyObject* found = nullptr;
            if (PyObject_GetOptionalAttrString(builtins.get(), name.c_str(), &found) < 0) return nullptr;
            Ref type = Ref::steal(found);
            if (type && PyType_Check(type.get()) && PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(type.get()),
                                                                     reinterpret_cast<PyTypeObject*>(PyExc_BaseException))) {
                Ref rest = new_str(text.substr(colon + 2));
                if (rest) PyErr_SetObject(type.get(), rest.get());
                return nullptr;
            }
        }
    }
    Ref whole = new_str(text);
    if (whole) PyErr_SetObject(PyExc_RuntimeError, whole.get());
    return nullptr;
}

// Makes the handle object of a KIND_HANDLE result; set by the module that has a handle type.
using HandleMaker = PyObject* (*)(PyObject* module, uint64_t handle);

// The Python answer of a CallResult; a host value is released once converted. A call during which
// make_dict was given a key that cannot be one fails with TypeError.
inline PyObject* result_object(const CallResult& result, PyObject* module, HandleMaker make_handle) {
    if (std::exchange(kit_heap::t_unhashable_key, false)) {
        if (result.status == STATUS_OK && result.kind == KIND_HOST_VALUE) kit_heap::release(result.value);
        if (result.status == STATUS_OK && result.kind == KIND_HANDLE && make_handle != nullptr) {
            Py_XDECREF(make_handle(module, result.value));  // gives the handle back
        }
        PyErr_SetString(PyExc_TypeError, "a dict was made with a key that is not a hashable vorlax value");
        return nullptr;
    }
    switch (result.status) {
    case STATUS_OK: break;
    case STATUS_EXIT: {
        Ref code = Ref::steal(PyLong_FromLongLong(static_cast<int64_t>(result.value)));
        if (code) PyErr_SetObject(PyExc_SystemExit, code.get());
        return nullptr;
    }
    default: return raise_message(result.message);
    }
    switch (result.kind) {
    case KIND_VALUE: return from_word(result.value);
    case KIND_HOST_VALUE: {
        PyObject* object = from_word(result.value);
        kit_heap::release(result.value);
        return object;
    }
    case KIND_HANDLE:
        if (make_handle != nullptr) return make_handle(module, result.value);
        PyErr_SetString(PyExc_SystemError, "a body answered a handle, but the module has no handle type");
        return nullptr;
    default:
        PyErr_Format(PyExc_SystemError, "a body answered a result of unknown kind %u", result.kind);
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
            out.set(index, owned.keep(kit_heap::make_str(argument.text.data(), argument.text.size())));
            break;
        case ParameterType::Flag: out.set(index, vorlax_make_bool(argument.flag)); break;
        case ParameterType::Int32: out.set(index, vorlax_make_int(argument.integer)); break;
        case ParameterType::Object: {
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

// The module state of a face whose module has a handle type: the type.
struct FaceState {
    PyTypeObject* handle_type;
};

// The object behind a handle: the number, the thread that received it, and whether it was given
// back.
struct HandleObject {
    PyObject_HEAD
    uint64_t handle;
    unsigned long thread;
};

template <const native::ModuleDefinition& definition>
struct Face {
    static constexpr bool HAS_HANDLES = definition.handle != nullptr;

    static PyObject* make_handle(PyObject* module, uint64_t handle) {
        auto* state = static_cast<FaceState*>(PyModule_GetState(module));
        if (state == nullptr || state->handle_type == nullptr) {
            if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "the module's handle type is gone");
            definition.handle->release(handle);
            return nullptr;
        }
        auto* object = PyObject_New(HandleObject, state->handle_type);
        if (object == nullptr) {
            definition.handle->release(handle);
            return nullptr;
        }
        object->handle = handle;
        object->thread = PyThread_get_thread_ident();
        return reinterpret_cast<PyObject*>(object);
    }

    static HandleMaker handle_maker() {
        if constexpr (HAS_HANDLES) return make_handle;
        return nullptr;
    }

    template <size_t I>
    static PyObject* call(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
        constexpr const native::FunctionEntry& entry = definition.functions[I];
        static_assert(entry.body != nullptr, "a function entry without its body: list it with native::function<>()");
        return raising_memory_errors([&]() -> PyObject* {
            BoundArguments bound;
            if (!bind_arguments(*entry.declaration, args, nargs, kwnames, bound)) return nullptr;
            KitHostScope scope;
            OwnedWords owned;
            std::vector<ValueWord> values;
            native::Arguments arguments(*entry.declaration);
            if (!native_arguments(*entry.declaration, bound, arguments, values, owned)) return nullptr;
            const CallResult result = entry.body(arguments);
            return result_object(result, module, handle_maker());
        });
    }

    // The handle object's thread check: false with RuntimeError raised on another thread.
    static bool on_own_thread(const HandleObject* object) {
        if (object->thread == PyThread_get_thread_ident()) return true;
        PyErr_Format(PyExc_RuntimeError, "a %s handle belongs to the thread that received it", definition.handle->name);
        return false;
    }

    template <size_t I>
    static PyObject* call_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
        constexpr const native::MethodEntry& entry = definition.handle->methods[I];
        static_assert(entry.body != nullptr, "a method entry without its body: list it with native::method<>()");
        return raising_memory_errors([&]() -> PyObject* {
            auto* object = reinterpret_cast<HandleObject*>(self);
            if (!on_own_thread(object)) return nullptr;
            BoundArguments bound;
            if (!bind_arguments(*entry.declaration, args, nargs, kwnames, bound)) return nullptr;
            KitHostScope scope;
            OwnedWords owned;
            std::vector<ValueWord> values;
            native::Arguments arguments(*entry.declaration);
            if (!native_arguments(*entry.declaration, bound, arguments, values, owned)) return nullptr;
            const CallResult result = entry.body(object->handle, arguments);
            return result_object(result, PyType_GetModule(Py_TYPE(self)), handle_maker());
        });
    }

    template <size_t I>
    static PyObject* get_attribute(PyObject* self, void*) noexcept {
        return raising_memory_errors([&]() -> PyObject* {
            auto* object = reinterpret_cast<HandleObject*>(self);
            if (!on_own_thread(object)) return nullptr;
            KitHostScope scope;
            const CallResult result = definition.handle->attributes[I].get(object->handle);
            return result_object(result, PyType_GetModule(Py_TYPE(self)), handle_maker());
        });
    }

    static void deallocate(PyObject* self) noexcept {
        auto* object = reinterpret_cast<HandleObject*>(self);
        // On another thread the number may name that thread's object: the handle is kept.
        if (object->thread == PyThread_get_thread_ident()) definition.handle->release(object->handle);
        PyTypeObject* type = Py_TYPE(self);
        PyObject_Free(self);
        Py_DECREF(type);
    }

    template <size_t I>
    static Ref attribute(PyObject*) {
        const native::ModuleAttribute& attribute = definition.attributes[I];
        KitHostScope scope;
        const native::AttributeValue made = attribute.make(kit_host());
        PyObject* object = from_word(made.value);
        if (made.kind == ATTR_HOST_VALUE) kit_heap::release(made.value);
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

    // The method table of the handle type, made once and never freed (the type keeps pointers to
    // it): each method's doc is its text signature with `$self` in front.
    template <size_t... I>
    static PyMethodDef* method_table(std::index_sequence<I...>) {
        static PyMethodDef* made = [] {
            constexpr size_t count = sizeof...(I);
            auto* docs = new std::array<std::string, count>;
            auto* table = new std::array<PyMethodDef, count + 1>{};
            const FunctionPointer calls[] = {call_method<I>..., nullptr};
            for (size_t i = 0; i < count; ++i) {
                const Function& declaration = *definition.handle->methods[i].declaration;
                const std::string parameters = parameter_list_text(declaration);
                (*docs)[i] = std::string(declaration.name) + "($self, /" + (parameters.empty() ? "" : ", ") +
                             parameters + ")\n--\n\n";
                (*table)[i] = {declaration.name,
                               reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(calls[i])),
                               FUNCTION_FLAGS, (*docs)[i].c_str()};
            }
            return table->data();
        }();
        return made;
    }

    template <size_t... I>
    static PyGetSetDef* getset_table(std::index_sequence<I...>) {
        static PyGetSetDef table[] = {
            {definition.handle->attributes[I].name, get_attribute<I>, nullptr, nullptr, nullptr}...,
            {nullptr, nullptr, nullptr, nullptr, nullptr}};
        return table;
    }

    // Creates the handle type (`<module>.<handle name>`) and keeps it in the module state and as
    // the module attribute `_<handle name>`.
    static int finish(PyObject* module) {
        if constexpr (HAS_HANDLES) {
            static const std::string qualified = std::string(definition.name) + "." + definition.handle->name;
            static const std::string doc = definition.handle->summary != nullptr ? definition.handle->summary : "";
            PyType_Slot slots[] = {
                {Py_tp_dealloc, reinterpret_cast<void*>(deallocate)},
                {Py_tp_methods,
                 method_table(std::make_index_sequence<definition.handle->methods.size()>{})},
                {Py_tp_getset, getset_table(std::make_index_sequence<definition.handle->attributes.size()>{})},
                {Py_tp_doc, const_cast<char*>(doc.c_str())},
                {0, nullptr},
            };
            PyType_Spec handle_type = {qualified.c_str(), sizeof(HandleObject), 0,
                                Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
                                slots};
            Ref type = Ref::steal(PyType_FromModuleAndSpec(module, &handle_type, nullptr));
            if (!type) return -1;
            auto* state = static_cast<FaceState*>(PyModule_GetState(module));
            state->handle_type = reinterpret_cast<PyTypeObject*>(Py_NewRef(type.get()));
            const std::string name = std::string("_") + definition.handle->name;
            return PyModule_AddObjectRef(module, name.c_str(), type.get());
        } else {
            (void)module;
            return 0;
        }
    }

    static int traverse(PyObject* module, visitproc visit, void* arg) {
        auto* state = static_cast<FaceState*>(PyModule_GetState(module));
        if (state != nullptr) Py_VISIT(state->handle_type);
        return 0;
    }
    static int clear(PyObject* module) {
        auto* state = static_cast<FaceState*>(PyModule_GetState(module));
        if (state != nullptr) Py_CLEAR(state->handle_type);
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
    .finish = Face<definition>::finish,
    .state_size = Face<definition>::HAS_HANDLES ? static_cast<Py_ssize_t>(sizeof(FaceState)) : 0,
    .traverse = Face<definition>::HAS_HANDLES ? Face<definition>::traverse : nullptr,
    .clear = Face<definition>::HAS_HANDLES ? Face<definition>::clear : nullptr,
    .free = Face<definition>::HAS_HANDLES ? Face<definition>::free_state : nullptr,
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

// The type stub (.pyi) of the face of `definition`: its attributes, the handle type (as
// `_<handle name>`, with its methods and attribute properties), then its functions.
template <const native::ModuleDefinition& definition>
std::string face_python_stub() {
    std::string part = "from typing import NoReturn, final, overload\n\n";
    for (const native::ModuleAttribute& attribute : definition.attributes) {
        part += std::string(attribute.name) + ": " + std::string(face_stub::type_or_object(attribute.python_type)) + "\n";
    }
    part += std::string(kit::ALL_MARKER) + "\n";
    if constexpr (definition.handle != nullptr) {
        const native::HandleType& handle = *definition.handle;
        part += "\n@final\nclass _" + std::string(handle.name) + ":\n";
        part += "    \"\"\"" + std::string(handle.summary != nullptr ? handle.summary : handle.name) + "\"\"\"\n";
        for (const native::MethodEntry& method : handle.methods) part += "\n" + face_stub::method_stub(*method.declaration);
        for (const native::HandleAttribute& attribute : handle.attributes) {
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
