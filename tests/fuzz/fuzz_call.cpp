// The native modules' argument binders: io's and sys's `call` callbacks (and io's file-handle
// callbacks) reached through each module's own descriptor, with fuzzed names, positional values
// and keywords. Nothing is loaded: both modules' native sources are compiled into this program.
//
// The input is a list of calls, one header line each, followed by its argument lines:
//
//   io NAME | sys NAME       a module function
//   . NAME                   a method of the last handle a call returned (or of an unknown one)
//   : NAME                   an attribute of that handle (and whether it has the member)
//   *NAME<TAB>LITERAL        a keyword argument whose name is any bytes
//   LITERAL | NAME=LITERAL   a positional or keyword argument, as vxhost's `call` spells it
//
// Files are opened inside a private temporary folder, which is the working directory and is
// emptied after each input; an open whose arguments hold a '/' anywhere is skipped, so no path
// leaves it. Standard input and output are /dev/null; run with -close_fd_mask=2 to keep eprint's
// text out of the fuzzer's own output (scripts/fuzz.sh does).
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "runtime/support/utf8.h"
#include "runtime/object/heap.h"
#include "runtime/object/text.h"
#include "vorlax/plugin.h"

namespace vorlax {
// sys's entry point, renamed by the build beside io's own vorlax_plugin_init.
extern "C" const PluginDescriptor* vorlax_sys_plugin_init(const HostApi* host) noexcept;
}  // namespace vorlax

using namespace vorlax;

namespace {

const PluginDescriptor* g_io = nullptr;
const PluginDescriptor* g_sys = nullptr;

struct Call {
    const PluginDescriptor* module = nullptr;
    char form = 0;  // 'f' function, '.' method, ':' attribute
    std::string name;
    std::vector<OwnedValue> positional;
    std::vector<std::string> keyword_names;
    std::vector<OwnedValue> keyword_values;
};

bool holds_slash(Value v) {
    return v.is(ValueKind::Str) && text_view(v.body_as<StrBody>()->text).find('/') != std::string_view::npos;
}

bool stays_in_folder(const Call& call) {
    if (call.form != 'f' || call.module != g_io || call.name != "open") return true;
    for (const OwnedValue& v : call.positional) {
        if (holds_slash(v.get())) return false;
    }
    for (const OwnedValue& v : call.keyword_values) {
        if (holds_slash(v.get())) return false;
    }
    return true;
}

// Checks what a callback answered and takes over what it passed: host values are dropped, handles
// kept for later calls and released at the end.
void take_result(const CallResult& result, std::vector<uint64_t>& handles) {
    switch (result.status) {
    case STATUS_OK:
        fuzz::require(result.message == nullptr, "a result has no message");
        if (result.kind == KIND_HOST_VALUE) (void)OwnedValue::adopt(Value::from_bits(result.value));  // given up
        else if (result.kind == KIND_HANDLE) handles.push_back(result.value);
        else fuzz::require(result.kind == KIND_VALUE && !Value::from_bits(result.value).is_heap(), "an immediate");
        break;
    case STATUS_ERROR:
        fuzz::require(result.message != nullptr && *result.message != '\0', "an error has a message");
        fuzz::require(is_valid_utf8(result.message), "an error message is UTF-8");
        fuzz::require(result.value == 0 && result.kind == 0, "an error carries no value");
        break;
    case STATUS_EXIT:
        fuzz::require(std::string_view(result.message).starts_with("exit("), "an exit request says exit(...)");
        break;
    default: fuzz::require(false, "a known status");
    }
}

void run(const Call& call, std::vector<uint64_t>& handles) {
    std::vector<ValueWord> args, kw_values;
    for (const OwnedValue& v : call.positional) args.push_back(v.get().bits());
    std::vector<const char*> kw_names;
    for (size_t i = 0; i < call.keyword_names.size(); ++i) {
        kw_names.push_back(call.keyword_names[i].c_str());
        kw_values.push_back(call.keyword_values[i].get().bits());
    }
    const char* name = call.name.c_str();
    uint64_t handle = handles.empty() ? 7 : handles.back();
    if (call.form == 'f') {
        take_result(call.module->call(name, args.data(), args.size(), kw_names.data(), kw_values.data(),
                                      kw_names.size()),
                    handles);
    } else if (call.form == '.') {
        take_result(g_io->call_method(handle, name, args.data(), args.size(), kw_names.data(), kw_values.data(),
                                      kw_names.size()),
                    handles);
    } else {
        take_result(g_io->get_attr(handle, name), handles);
        uint8_t member = g_io->has_attr(handle, name);
        fuzz::require(member == 0 || member == 1, "has_attr answers 0 or 1");
    }
}

// The attribute values a descriptor hands over belong to the host, which keeps them for the life of
// the process; this one gives them back on the way out.
void release_attributes(const PluginDescriptor* module) {
    for (uint32_t i = 0; i < module->attr_count; ++i) {
        if (module->attrs[i].kind == ATTR_HOST_VALUE) (void)OwnedValue::adopt(Value::from_bits(module->attrs[i].value));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::enter_scratch_folder("/tmp/vorlax-fuzz-call-XXXXXX");
    std::atexit([] {  // runs before the folder is emptied, registered after it
        release_attributes(g_io);
        release_attributes(g_sys);
    });
    fuzz::redirect_to_null(0, O_RDONLY);
    fuzz::redirect_to_null(1, O_WRONLY);
    g_io = vorlax_plugin_init(&host::host_api());
    g_sys = vorlax_sys_plugin_init(&host::host_api());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    fuzz::BlockBalance balance;
    bool opened = false;
    {
        host::script::Runner builder({}, [](std::string_view) {});
        std::vector<Call> calls;
        while (!input.empty()) {
            size_t end = input.find('\n');
            std::string_view line = input.substr(0, end);
            input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);

            if (line.starts_with("io ") || line.starts_with("sys ") || line.starts_with(". ") ||
                line.starts_with(": ")) {
                Call& call = calls.emplace_back();
                size_t space = line.find(' ');
                call.form = line[0] == '.' || line[0] == ':' ? line[0] : 'f';
                call.module = line[0] == 's' ? g_sys : g_io;
                call.name = line.substr(space + 1);
                opened = opened || call.name == "open";
            } else if (calls.empty()) {
                continue;
            } else if (line.starts_with("*") && line.find('\t') != std::string_view::npos) {
                size_t tab = line.find('\t');
                fuzz::LiteralValue value = fuzz::build_literal(builder, line.substr(tab + 1));
                if (!value.ok || !value.keyword.empty()) continue;
                calls.back().keyword_names.emplace_back(line.substr(1, tab - 1));
                calls.back().keyword_values.push_back(std::move(value.value));
            } else {
                fuzz::LiteralValue value = fuzz::build_literal(builder, line);
                if (!value.ok) continue;
                if (value.keyword.empty()) {
                    calls.back().positional.push_back(std::move(value.value));
                } else {
                    calls.back().keyword_names.push_back(value.keyword);
                    calls.back().keyword_values.push_back(std::move(value.value));
                }
            }
        }

        std::vector<uint64_t> handles;
        for (const Call& call : calls) {
            if (stays_in_folder(call)) run(call, handles);
        }
        for (uint64_t handle : handles) g_io->release(handle);
    }
    if (opened) fuzz::empty_folder();
    balance.finish("module calls");
    return 0;
}
