// The optional signatures export of both libraries (vorlax/signatures.h), read as a host reads it:
// dlopen the built library, dlsym vorlax_plugin_signatures, walk the records.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <barrier>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/lib/plugin_host.h"
#include "plugin_test_support.h"
#include "vorlax/signatures.h"

namespace vorlax {
namespace {

using testing::FreshCopy;
using testing::Library;

const PluginSignatures* signatures_of(const Library& library) {
    auto* entry = library.symbol<std::remove_pointer_t<PluginSignaturesFn>>(VORLAX_PLUGIN_SIGNATURES_SYMBOL);
    return entry == nullptr ? nullptr : entry();
}

// A function's parameters written out in the language's call form, from the records alone.
std::string render(const FunctionSignature& function) {
    std::string out = std::string(function.name) + "(";
    bool star_written = false;
    for (uint32_t i = 0; i < function.param_count; ++i) {
        const ParameterSignature& parameter = function.params[i];
        if (i > 0) out += ", ";
        if (parameter.kind == PARAMETER_VAR_POSITIONAL) {
            out += "*";
            star_written = true;
        } else if (parameter.kind == PARAMETER_KEYWORD_ONLY && !star_written) {
            out += "*, ";
            star_written = true;
        }
        out += parameter.name;
        if (parameter.default_text != nullptr) out += std::string("=") + parameter.default_text;
    }
    return out + ")";
}

// Every record's padding is 0, every function and parameter has its line of text, and the
// variadic parameter has no default.
void expect_well_formed(const FunctionSignature& function) {
    SCOPED_TRACE(function.name);
    EXPECT_EQ(function.padding, 0u);
    ASSERT_NE(function.summary, nullptr);
    EXPECT_GT(std::strlen(function.summary), 0u);
    EXPECT_EQ(function.params == nullptr, function.param_count == 0);
    for (uint32_t i = 0; i < function.param_count; ++i) {
        const ParameterSignature& parameter = function.params[i];
        EXPECT_EQ(parameter.padding, 0u);
        EXPECT_LE(parameter.kind, uint32_t{PARAMETER_VAR_POSITIONAL});
        ASSERT_NE(parameter.doc, nullptr) << parameter.name;
        if (parameter.kind == PARAMETER_VAR_POSITIONAL) {
            EXPECT_EQ(parameter.default_text, nullptr);
        }
    }
}

struct Expected {
    const char* library;
    std::vector<std::string> functions;   // rendered: each must be listed so (in any place)
    std::vector<std::string> methods;     // of the one kind of handle, rendered; empty: no handles
    std::vector<std::string> attributes;  // of that handle
};

TEST(PluginSignatures, EachLibraryListsItsFunctionsAndHandleMethodsInDescriptorOrder) {
    const Expected cases[] = {
        {VORLAX_IO_LIBRARY,
         {"print(*values, sep=' ', end='\\n', file=None, flush=False)",
          "write(*values, sep='', end='', file=None, flush=True)",
          "writeln(*values, sep='', end='\\n', file=None, flush=True)",
          // file is a parameter of the native face alone: it takes it, to refuse it
          "eprint(*values, sep=' ', end='\\n', file=None, flush=True)", "input(prompt='')",
          "open(file, mode='r', buffering=-1, encoding=None, errors=None, newline=None, closefd=True, opener=None)"},
         {"read()", "readline()", "write(data)", "close()", "__enter__()", "__exit__()"},
         {"mode", "name", "closed"}},
        {VORLAX_SYS_LIBRARY, {"exit(code=0)"}, {}, {}},
    };
    for (const Expected& expected : cases) {
        SCOPED_TRACE(expected.library);
        Library library(expected.library);
        ASSERT_TRUE(library.loaded());
        const PluginSignatures* table = signatures_of(library);
        ASSERT_NE(table, nullptr);
        unsigned char head[8];
        std::memcpy(head, table, sizeof head);
        const unsigned char expected_head[8] = {0x47, 0x53, 0x58, 0x56, 1, 0, 0, 0};  // "VXSG", version 1
        EXPECT_EQ(std::memcmp(head, expected_head, sizeof head), 0);
        EXPECT_EQ(table->function_padding, 0u);
        EXPECT_EQ(table->handle_padding, 0u);
        EXPECT_EQ(signatures_of(library), table);  // built once, the same record every time

        // Initialised by the host, which keeps the attribute values that init makes (sys's argv and
        // environ) for the process, as it does for every plug-in it loads.
        auto plugin = host::Plugin::open(expected.library);
        ASSERT_TRUE(plugin.ok());
        const PluginDescriptor* descriptor = &(*plugin)->descriptor();
        EXPECT_STREQ(table->module, descriptor->name);
        ASSERT_EQ(table->function_count, descriptor->func_count);
        // The table lists the descriptor's functions in its order (which the declarations give,
        // test_plugin_loading.cpp), each rendered as pinned here.
        std::vector<std::string> functions;
        for (uint32_t i = 0; i < table->function_count; ++i) {
            EXPECT_STREQ(table->functions[i].name, descriptor->func_names[i]);
            expect_well_formed(table->functions[i]);
            functions.push_back(render(table->functions[i]));
        }
        for (const std::string& pinned : expected.functions) {
            EXPECT_NE(std::find(functions.begin(), functions.end(), pinned), functions.end()) << pinned;
        }

        if (expected.methods.empty()) {
            EXPECT_EQ(table->handle_count, 0u);
            EXPECT_EQ(table->handles, nullptr);
            continue;
        }
        ASSERT_EQ(table->handle_count, 1u);
        const HandleSignature& handle = table->handles[0];
        EXPECT_STREQ(handle.name, "file");
        EXPECT_EQ(handle.method_padding, 0u);
        EXPECT_EQ(handle.attr_padding, 0u);
        std::vector<std::string> methods, attributes;
        for (uint32_t i = 0; i < handle.method_count; ++i) {
            expect_well_formed(handle.methods[i]);
            methods.push_back(render(handle.methods[i]));
            // what the table lists is what the handle answers to
            EXPECT_EQ(descriptor->has_attr(0, handle.methods[i].name), 1) << handle.methods[i].name;
        }
        for (uint32_t i = 0; i < handle.attr_count; ++i) {
            attributes.emplace_back(handle.attr_names[i]);
            EXPECT_EQ(descriptor->has_attr(0, handle.attr_names[i]), 1) << handle.attr_names[i];
        }
        EXPECT_EQ(methods, expected.methods);
        EXPECT_EQ(attributes, expected.attributes);
    }
}

TEST(PluginSignatures, KindsDefaultsAndLinesOfText) {
    Library io(VORLAX_IO_LIBRARY);
    const PluginSignatures* table = signatures_of(io);
    ASSERT_NE(table, nullptr);
    ASSERT_GE(table->function_count, 6u);
    const FunctionSignature& print = table->functions[0];
    ASSERT_EQ(print.param_count, 5u);
    const uint32_t print_kinds[] = {PARAMETER_VAR_POSITIONAL, PARAMETER_KEYWORD_ONLY, PARAMETER_KEYWORD_ONLY,
                                    PARAMETER_KEYWORD_ONLY, PARAMETER_KEYWORD_ONLY};
    for (uint32_t i = 0; i < print.param_count; ++i) EXPECT_EQ(print.params[i].kind, print_kinds[i]) << i;
    EXPECT_STREQ(print.params[2].default_text, "'\\n'");  // the repr: quote, backslash, n, quote
    EXPECT_STREQ(print.summary, "write the values' texts, separated by sep and followed by end");
    EXPECT_STREQ(print.params[1].doc, "the text written between two values; must be a str");

    const FunctionSignature* found = nullptr;  // by name: a function added before it moves it
    for (uint32_t i = 0; i < table->function_count; ++i) {
        if (std::string_view(table->functions[i].name) == "open") found = &table->functions[i];
    }
    ASSERT_NE(found, nullptr);
    const FunctionSignature& open = *found;
    ASSERT_EQ(open.param_count, 8u);
    EXPECT_EQ(open.params[0].default_text, nullptr);  // file must be given
    for (uint32_t i = 0; i < open.param_count; ++i) EXPECT_EQ(open.params[i].kind, uint32_t{PARAMETER_POSITIONAL_OR_KEYWORD});
}

TEST(PluginSignatures, ReadableBeforeInitAndBuiltOnceByConcurrentFirstCalls) {
    constexpr int THREADS = 8;
    FreshCopy io(VORLAX_IO_LIBRARY);  // nothing of this instance has run yet
    auto* entry = io.library().symbol<std::remove_pointer_t<PluginSignaturesFn>>(VORLAX_PLUGIN_SIGNATURES_SYMBOL);
    ASSERT_NE(entry, nullptr);
    std::barrier start(THREADS);
    std::array<const PluginSignatures*, THREADS> seen{};
    std::array<std::string, THREADS> first_function;
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            seen[i] = entry();
            first_function[i] = render(seen[i]->functions[0]);  // complete when the call returns
        });
    }
    for (auto& thread : threads) thread.join();
    for (int i = 0; i < THREADS; ++i) {
        EXPECT_EQ(seen[i], seen[0]);
        EXPECT_EQ(first_function[i], "print(*values, sep=' ', end='\\n', file=None, flush=False)");
    }
}

}  // namespace
}  // namespace vorlax
