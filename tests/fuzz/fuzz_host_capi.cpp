// The host library's C API (vorlax/host.h) driven as an embedder drives it: the input is a program
// for a small stack machine whose operations build values of every kind, build tuples, lists,
// dicts and sets from the values on the stack, call io's and sys's functions (loaded through
// vorlax_host_load from the plug-in libraries built beside this target) and the methods of the
// file objects they return, read attributes, show values, retain and release them, and pass the
// bad arguments the header promises to refuse. At the end of every input everything left on the
// stack is released and vorlax_host_live_blocks() must be back where it started.
//
// Each operation is one byte (taken modulo the number of operations) followed by its operands,
// read from the input as far as it lasts; a missing operand reads as 0.
//
// Files are opened inside a private temporary folder, which is the working directory and is
// emptied after each input; an open whose arguments hold a '/' or an integer (a descriptor) is
// skipped. Standard input and output are /dev/null; run with -close_fd_mask=2 to keep eprint's text
// out of the fuzzer's own output (scripts/fuzz.sh does).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "vorlax/host.h"

using namespace vorlax;

namespace {

VxHostPlugin* g_io = nullptr;
VxHostPlugin* g_sys = nullptr;
VxHostPlugin* g_unloaded = nullptr;  // a copy of io loaded and unloaded again at start

// A word pushed twice is shared, and a container of shared words displays each share in full: n
// duplications nested in containers make a text 2^n times the size. Past this many per input a
// duplication pushes nothing, so that no input spends seconds rendering one value.
constexpr int MAX_DUPLICATIONS = 4;

// A file's read returns what was written, and its write appends that again: a file grows twice as
// large per read and write, and a few dozen such pairs fill the disk. A write whose text passes
// this many bytes is skipped, so that a file grows by at most this much per step.
constexpr size_t MAX_WRITE = 64 * 1024;

constexpr size_t MAX_STACK = 64;
constexpr size_t MAX_STEPS = 512;

const char* const IO_FUNCTIONS[] = {"print", "eprint", "write", "input", "open", "prnt"};
const char* const SYS_FUNCTIONS[] = {"exit", "nothing"};
const char* const METHODS[] = {"write", "read", "readline", "close", "flush", "__enter__", "__exit__", "nope"};
const char* const ATTRIBUTES[] = {"closed", "name", "mode", "encoding", "nope"};
const char* const MODULE_ATTRIBUTES[] = {"argv", "environ", "platform", "version", "nope"};
const char* const KEYWORDS[] = {"sep", "end", "file", "flush", "mode", "encoding", "newline", "code", "x"};
const char* const OPEN_NAMES[] = {"a", "b.txt"};
const char* const OPEN_MODES[] = {"r", "w", "a", "x", "rb", "wb", "r+", "w+", "q"};

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool empty() const { return m_pos >= m_size; }
    uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    uint64_t u64() {
        uint64_t value = 0;
        for (int i = 0; i < 8; ++i) value = value << 8 | byte();
        return value;
    }
    std::string bytes(size_t most) {
        size_t length = byte() % (most + 1);
        length = std::min(length, m_size - std::min(m_pos, m_size));
        std::string text(reinterpret_cast<const char*>(m_data + m_pos), length);
        m_pos += length;
        return text;
    }
    template <size_t N>
    const char* pick(const char* const (&names)[N]) {
        return names[byte() % N];
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// The program's stack of owned words.
class Stack {
public:
    ~Stack() {
        for (ValueWord word : m_words) vorlax_host_release(word);
    }
    size_t size() const { return m_words.size(); }
    bool full() const { return m_words.size() >= MAX_STACK; }
    void push(ValueWord word) {
        if (full()) {
            vorlax_host_release(word);
            return;
        }
        m_words.push_back(word);
    }
    ValueWord top() const { return m_words.empty() ? VORLAX_NIL : m_words.back(); }
    // Takes the top `count` words (fewer when the stack is shorter), in stack order.
    std::vector<ValueWord> take(size_t count) {
        count = std::min(count, m_words.size());
        std::vector<ValueWord> taken(m_words.end() - static_cast<ptrdiff_t>(count), m_words.end());
        m_words.resize(m_words.size() - count);
        return taken;
    }
    // The top `count` words, lent (still owned here).
    std::vector<ValueWord> peek(size_t count) const {
        count = std::min(count, m_words.size());
        return {m_words.end() - static_cast<ptrdiff_t>(count), m_words.end()};
    }

private:
    std::vector<ValueWord> m_words;
};

// Checks a result and pushes its value when it has one.
void take_result(Stack& stack, const VxHostResult& result) {
    switch (result.status) {
    case VORLAX_HOST_OK:
        fuzz::require(result.message == nullptr, "an ok result has no message");
        stack.push(result.value);
        break;
    case VORLAX_HOST_ERROR:
        fuzz::require(result.message != nullptr && result.value == VORLAX_NIL, "an error has a message and no value");
        break;
    case VORLAX_HOST_EXIT:
        fuzz::require(result.message != nullptr && result.value == VORLAX_NIL, "an exit request has a message");
        break;
    default:
        fuzz::fail("unknown result status " + std::to_string(result.status));
    }
}

bool is_str_with_slash(ValueWord word) {
    if (!vorlax_is_kind(word, VORLAX_KIND_STR)) return false;
    size_t length = 0;
    const char* text = vorlax_host_to_str(word, &length);
    return std::string_view(text, length).find('/') != std::string_view::npos;
}

bool is_integer(ValueWord word) { return vorlax_is_kind(word, VORLAX_KIND_INT) || vorlax_is_kind(word, VORLAX_KIND_BIGINT); }

// Whether a call of io.open with these words stays inside the folder and away from descriptors.
bool safe_open(const std::vector<ValueWord>& args, const std::vector<ValueWord>& kw_values) {
    for (const auto* words : {&args, &kw_values}) {
        for (ValueWord word : *words) {
            if (is_str_with_slash(word) || is_integer(word)) return false;
        }
    }
    return true;
}

// A module call: [argc] positional words lent from the stack, and up to two keywords.
void module_call(Reader& in, Stack& stack, VxHostPlugin* plugin, const char* function) {
    std::vector<ValueWord> args = stack.peek(in.byte() % 4);
    std::vector<const char*> names;
    std::vector<ValueWord> values;
    for (size_t k = in.byte() % 3; k > 0; --k) {
        names.push_back(in.pick(KEYWORDS));
        values.push_back(stack.top());
    }
    if (std::strcmp(function, "open") == 0) {
        std::vector<ValueWord> owned = {vorlax_host_make_str(in.pick(OPEN_NAMES), 1),
                                        vorlax_host_make_str(in.pick(OPEN_MODES), 1)};
        if (owned[1] == VORLAX_NIL || owned[0] == VORLAX_NIL) fuzz::fail("ASCII names are strings");
        if (safe_open({}, values)) take_result(stack, vorlax_host_call(plugin, "open", owned.data(), 2, names.data(),
                                                                       values.data(), names.size()));
        for (ValueWord word : owned) vorlax_host_release(word);
        return;
    }
    take_result(stack, vorlax_host_call(plugin, function, args.data(), args.size(), names.data(), values.data(),
                                        names.size()));
}

// One call with an argument the header promises to refuse: it must answer an error (or nil),
// never crash, and take over what a builder was given.
void bad_call(Reader& in, Stack& stack) {
    VxHostResult result{};
    switch (in.byte() % 9) {
    case 0: result = vorlax_host_call(nullptr, "print", nullptr, 0, nullptr, nullptr, 0); break;
    case 1: result = vorlax_host_call(g_io, nullptr, nullptr, 0, nullptr, nullptr, 0); break;
    case 2: result = vorlax_host_call(g_io, "print", nullptr, 1 + in.byte(), nullptr, nullptr, 0); break;
    case 3: {
        ValueWord value = stack.top();
        result = vorlax_host_call(g_io, "print", nullptr, 0, nullptr, &value, 1);
        break;
    }
    case 4: result = vorlax_host_call_method(stack.top(), nullptr, nullptr, 0, nullptr, nullptr, 0); break;
    case 5: result = vorlax_host_get_attr(stack.top(), nullptr); break;
    case 6: result = vorlax_host_make_dict(nullptr, nullptr, 1 + in.byte()); break;
    case 7: {
        std::vector<ValueWord> keys = stack.take(1);
        result = vorlax_host_make_dict(keys.empty() ? nullptr : keys.data(), nullptr, keys.empty() ? 1 : keys.size());
        break;
    }
    default: result = vorlax_host_make_set(nullptr, 1 + in.byte()); break;
    }
    fuzz::require(result.status == VORLAX_HOST_ERROR && result.message != nullptr && result.value == VORLAX_NIL,
                  "a bad argument is an error result");
    fuzz::require(vorlax_host_make_tuple(nullptr, 1 + in.byte()) == VORLAX_NIL, "make_tuple(NULL, n) is nil");
    fuzz::require(vorlax_host_make_str(nullptr, 1 + in.byte()) == VORLAX_NIL, "make_str(NULL, n) is nil");
    fuzz::require(vorlax_host_has_attr(stack.top(), nullptr) == 0, "has_attr(NULL) is 0");
}

void step(Reader& in, Stack& stack, int& duplications) {
    switch (in.byte() % 22) {
    case 0: stack.push(vorlax_host_make_int(static_cast<int64_t>(in.u64()))); break;
    case 1: {
        std::string text = in.bytes(24);
        ValueWord word = vorlax_host_make_str(text.data(), text.size());
        VxHostResult checked = vorlax_host_make_str_checked(text.data(), text.size());
        fuzz::require((word == VORLAX_NIL) == (checked.status == VORLAX_HOST_ERROR),
                      "make_str and make_str_checked agree");
        if (checked.status == VORLAX_HOST_OK) {
            size_t length = 0;
            const char* shown = vorlax_host_to_str(checked.value, &length);
            fuzz::require(std::string_view(shown, length) == text, "a string keeps its bytes");
        }
        stack.push(word);
        take_result(stack, checked);
        break;
    }
    case 2: {
        std::string text = in.bytes(24);
        ValueWord word = vorlax_host_make_str_lossy(text.data(), text.size());
        fuzz::require(word != VORLAX_NIL, "a lossy string is always made");
        stack.push(word);
        break;
    }
    case 3: {
        std::string data = in.bytes(16);
        stack.push(vorlax_host_make_bytes(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
        break;
    }
    case 4: {
        std::string digits = in.bytes(30);
        int base = in.byte() % 40;
        stack.push(vorlax_host_make_int_text(digits.c_str(), base));
        break;
    }
    case 5: stack.push(vorlax_make_float(std::bit_cast<double>(in.u64()))); break;
    case 6: stack.push(vorlax_host_make_complex(std::bit_cast<double>(in.u64()), static_cast<double>(in.byte()))); break;
    case 7: {
        std::vector<ValueWord> items = stack.take(in.byte() % 5);
        stack.push(vorlax_host_make_tuple(items.data(), items.size()));
        break;
    }
    case 8: {
        std::vector<ValueWord> items = stack.take(in.byte() % 5);
        stack.push(vorlax_host_make_list(items.data(), items.size()));
        break;
    }
    case 9: {
        std::vector<ValueWord> items = stack.take(2 * (in.byte() % 4));
        size_t pairs = items.size() / 2;
        std::vector<ValueWord> keys, values;
        for (size_t i = 0; i < pairs; ++i) {
            keys.push_back(items[2 * i]);
            values.push_back(items[2 * i + 1]);
        }
        if (items.size() % 2 != 0) vorlax_host_release(items.back());
        take_result(stack, vorlax_host_make_dict(keys.data(), values.data(), pairs));
        break;
    }
    case 10: {
        std::vector<ValueWord> items = stack.take(in.byte() % 5);
        take_result(stack, vorlax_host_make_set(items.data(), items.size()));
        break;
    }
    case 11: module_call(in, stack, g_io, in.pick(IO_FUNCTIONS)); break;
    case 12: module_call(in, stack, g_sys, in.pick(SYS_FUNCTIONS)); break;
    case 13: {
        ValueWord value = VORLAX_TRUE;
        int found = vorlax_host_attribute(in.byte() % 2 ? g_sys : g_io, in.pick(MODULE_ATTRIBUTES), &value);
        fuzz::require(found == 1 || (found == 0 && value == VORLAX_NIL), "an attribute is found or nil");
        vorlax_host_retain(value);  // borrowed: the stack holds a reference of its own
        stack.push(value);
        break;
    }
    case 14: {
        // The object on top, its arguments the words below it.
        ValueWord object = stack.top();
        std::vector<ValueWord> args = stack.peek(1 + in.byte() % 3);
        if (!args.empty()) args.pop_back();
        const char* method = in.pick(METHODS);
        if (std::strcmp(method, "write") == 0 && !args.empty()) {
            size_t length = 0;
            vorlax_host_to_str(args.front(), &length);
            if (length > MAX_WRITE) break;
        }
        take_result(stack, vorlax_host_call_method(object, method, args.data(), args.size(), nullptr, nullptr, 0));
        break;
    }
    case 15: {
        const char* name = in.pick(ATTRIBUTES);
        int has = vorlax_host_has_attr(stack.top(), name);
        fuzz::require(has == 0 || has == 1, "has_attr answers 0 or 1");
        take_result(stack, vorlax_host_get_attr(stack.top(), name));
        break;
    }
    case 16: {
        size_t length = 0;
        const char* text = in.byte() % 2 ? vorlax_host_to_repr(stack.top(), &length)
                                         : vorlax_host_to_str(stack.top(), &length);
        fuzz::require(text != nullptr && text[length] == '\0', "a display text ends with a NUL");
        break;
    }
    case 17:
        if (duplications >= MAX_DUPLICATIONS) break;
        ++duplications;
        vorlax_host_retain(stack.top());
        stack.push(stack.top());
        break;
    case 18:
        for (ValueWord word : stack.take(1)) vorlax_host_release(word);
        break;
    case 19: bad_call(in, stack); break;
    case 20: stack.push(vorlax_host_is_plugin_object(stack.top()) ? VORLAX_TRUE : VORLAX_FALSE); break;
    default: {
        // A call through a plug-in that was unloaded is refused, whatever its arguments; a second
        // unload is a no-op. (The copy was loaded once at start: the host keeps a small record of
        // every plug-in it unloads for the rest of the process, so a load here per input would grow
        // the process without end.)
        fuzz::require(vorlax_host_descriptor(g_unloaded) == nullptr, "an unloaded plug-in has no descriptor");
        std::vector<ValueWord> args = stack.peek(in.byte() % 3);
        VxHostResult late =
            vorlax_host_call(g_unloaded, in.pick(IO_FUNCTIONS), args.data(), args.size(), nullptr, nullptr, 0);
        fuzz::require(late.status == VORLAX_HOST_ERROR && late.value == VORLAX_NIL,
                      "a call through an unloaded plug-in is refused");
        ValueWord found = VORLAX_TRUE;
        fuzz::require(vorlax_host_attribute(g_unloaded, "argv", &found) == -1 && found == VORLAX_NIL,
                      "an unloaded plug-in has no attributes");
        vorlax_host_unload(g_unloaded);
        break;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::enter_scratch_folder("/tmp/vorlax_fuzz_host_capi_XXXXXX");
    fuzz::redirect_to_null(0, O_RDONLY);
    fuzz::redirect_to_null(1, O_WRONLY);
    const char* error = nullptr;
    g_io = vorlax_host_load(VORLAX_FUZZ_IO_PLUGIN, &error);
    if (g_io == nullptr) fuzz::fail(std::string("cannot load io: ") + error);
    g_sys = vorlax_host_load(VORLAX_FUZZ_SYS_PLUGIN, &error);
    if (g_sys == nullptr) fuzz::fail(std::string("cannot load sys: ") + error);
    g_unloaded = vorlax_host_load(VORLAX_FUZZ_IO_PLUGIN, &error);
    if (g_unloaded == nullptr) fuzz::fail(std::string("io does not load twice: ") + error);
    vorlax_host_unload(g_unloaded);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::CountBalance<vorlax_host_live_blocks> balance;
    {
        Reader in(data, size);
        Stack stack;
        int duplications = 0;
        for (size_t steps = 0; !in.empty() && steps < MAX_STEPS; ++steps) step(in, stack, duplications);
        // Flush io's buffer (to /dev/null) so that no text waits there for the next input.
        take_result(stack, vorlax_host_call(g_io, "write", nullptr, 0, nullptr, nullptr, 0));
    }
    fuzz::empty_folder();
    balance.finish("host C API");
    return 0;
}
