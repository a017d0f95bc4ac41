// The plug-in's signatures table (vorlax/signatures.h), built from the same declarations that
// drive the binders: each function's and method's parameters, kinds, defaults and lines of text
// come from its `Function` (vorlax/module/declaration.hpp), never written a second time. Part of
// the module kit: C++20, header-only, installed under include/vorlax/module/.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vorlax/module/declaration.hpp"
#include "vorlax/signatures.h"

namespace vorlax {

// One kind of handle: what it is, its methods' declarations and its attribute names, in the order
// the module's registration tables list them.
struct HandleSignatures {
    const char* name;
    const char* summary;
    std::vector<const Function*> methods = {};
    std::vector<const char*> attributes = {};  // static texts
};

// Builds the table of a module: its functions in descriptor order, then its kinds of handle. The
// record and everything it points to are allocated once and never freed.
inline const PluginSignatures* build_signatures(const char* module, std::span<const Function* const> functions,
                                                std::span<const HandleSignatures> handles) noexcept;

// The parameters of `function` as the signatures table lists them, for the native face: the
// positional-or-keyword ones, then *variadic, then the keyword-only ones (parameters that only the
// native face takes included).
struct ParameterView {
    std::string_view name;
    uint32_t kind;              // PARAMETER_*
    bool has_default;
    std::string default_text = {};   // the default's display, when it has one
    std::string_view doc = {};
};
inline std::vector<ParameterView> native_parameters(const Function& function);

// The table of one module in static storage: built by the first `get`, under a one-time guard.
class ModuleSignatures {
public:
    template <class Build>
    const PluginSignatures* get(Build build) noexcept {
        std::call_once(m_once, [&] { m_table = build(); });
        return m_table;
    }

private:
    std::once_flag m_once;
    const PluginSignatures* m_table = nullptr;
};


namespace signature_storage {

// Everything a table points to. Deques keep their elements in place as they grow, so the
// pointers handed out stay valid. Every storage built is kept in `kept()`, which frees them when
// the library that built them is unloaded or the process ends, as the library's static descriptor
// goes with it.
struct SignatureStorage {
    std::deque<std::string> texts;
    std::deque<std::vector<ParameterSignature>> parameter_lists;
    std::deque<std::vector<FunctionSignature>> function_lists;
    std::deque<std::vector<const char*>> name_lists;
    std::vector<HandleSignature> handles;
    PluginSignatures table{};

    const char* keep(std::string_view text) { return texts.emplace_back(text).c_str(); }
    const char* keep_or_null(std::string_view text) { return text.empty() ? nullptr : keep(text); }
};

// The storages this library has built, freed with the library's static objects.
struct KeptStorages {
    std::mutex mutex;
    std::vector<std::unique_ptr<SignatureStorage>> storages;

    SignatureStorage& make() {
        std::lock_guard lock(mutex);
        return *storages.emplace_back(std::make_unique<SignatureStorage>());
    }
};
inline KeptStorages& kept() {
    static KeptStorages storages;
    return storages;
}

inline FunctionSignature function_signature(SignatureStorage& storage, const Function& function) {
    std::vector<ParameterSignature>& list = storage.parameter_lists.emplace_back();
    for (const ParameterView& view : native_parameters(function)) {
        list.push_back({.name = storage.keep(view.name),
                        .default_text = view.has_default ? storage.keep(view.default_text) : nullptr,
                        .doc = storage.keep_or_null(view.doc),
                        .kind = view.kind,
                        .padding = 0});
    }
    return {.name = function.name,
            .summary = function.summary,
            .param_count = static_cast<uint32_t>(list.size()),
            .padding = 0,
            .params = list.empty() ? nullptr : list.data()};
}

inline const FunctionSignature* function_list(SignatureStorage& storage, std::vector<FunctionSignature> functions) {
    if (functions.empty()) return nullptr;
    return storage.function_lists.emplace_back(std::move(functions)).data();
}

}  // namespace signature_storage

inline std::vector<ParameterView> native_parameters(const Function& function) {
    std::vector<ParameterView> out;
    auto add_variadic = [&] {
        if (function.variadic != nullptr) {
            out.push_back({.name = function.variadic,
                           .kind = PARAMETER_VAR_POSITIONAL,
                           .has_default = false,
                           .doc = function.variadic_doc != nullptr ? function.variadic_doc : ""});
        }
    };
    bool variadic_added = false;
    for (size_t index = 0; index < function.parameters.size(); ++index) {
        const Parameter& parameter = function.parameters[index];
        bool keyword_only = parameter.kind == ParameterKind::KeywordOnly;
        if (keyword_only && !variadic_added) {
            add_variadic();
            variadic_added = true;
        }
        bool has_default = !is_required(function, index);
        out.push_back({.name = parameter.name,
                       .kind = keyword_only ? uint32_t{PARAMETER_KEYWORD_ONLY} : uint32_t{PARAMETER_POSITIONAL_OR_KEYWORD},
                       .has_default = has_default,
                       .default_text = has_default ? default_display(parameter) : std::string(),
                       .doc = parameter.doc});
    }
    if (!variadic_added) add_variadic();
    return out;
}

inline const PluginSignatures* build_signatures(const char* module, std::span<const Function* const> functions,
                                                std::span<const HandleSignatures> handles) noexcept {
    using namespace signature_storage;
    SignatureStorage* storage = &kept().make();  // lives as long as the library, like the descriptor
    std::vector<FunctionSignature> module_functions;
    for (const Function* function : functions) module_functions.push_back(function_signature(*storage, *function));
    for (const HandleSignatures& handle : handles) {
        std::vector<FunctionSignature> methods;
        for (const Function* method : handle.methods) methods.push_back(function_signature(*storage, *method));
        storage->handles.push_back({.name = handle.name,
                                    .summary = handle.summary,
                                    .method_count = static_cast<uint32_t>(methods.size()),
                                    .method_padding = 0,
                                    .methods = function_list(*storage, std::move(methods)),
                                    .attr_count = static_cast<uint32_t>(handle.attributes.size()),
                                    .attr_padding = 0,
                                    .attr_names = handle.attributes.empty()
                                                      ? nullptr
                                                      : storage->name_lists.emplace_back(handle.attributes).data()});
    }
    storage->table = {.magic = SIGNATURES_MAGIC,
                      .version = SIGNATURES_VERSION,
                      .module = module,
                      .function_count = static_cast<uint32_t>(module_functions.size()),
                      .function_padding = 0,
                      .functions = function_list(*storage, std::move(module_functions)),
                      .handle_count = static_cast<uint32_t>(storage->handles.size()),
                      .handle_padding = 0,
                      .handles = storage->handles.empty() ? nullptr : storage->handles.data()};
    return &storage->table;
}

}  // namespace vorlax
