// The plug-in's signatures table (vorlax/signatures.h), built from the same declarations that
// drive the binders: each function's and method's parameters, kinds, defaults and lines of text
// come from its `Function` (vorlax/module/declaration.hpp), never written a second time.
#pragma once

#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vorlax/module/declaration.hpp"
#include "runtime/plugin/module.h"
#include "vorlax/signatures.h"

namespace vorlax {

// One kind of handle: what it is, its methods' declarations and its attribute names, in the order
// the module's registration tables list them.
struct HandleSignatureSpec {
    const char* name;
    const char* summary;
    std::vector<const Function*> methods = {};
    std::vector<const char*> attributes = {};  // static texts
};

// Builds the table of a module: its functions in descriptor order, then its kinds of handle. The
// record and everything it points to are allocated once and never freed.
const PluginSignatures* build_signatures(const char* module, std::span<const FunctionSpec> functions,
                                         std::span<const HandleSignatureSpec> handles) noexcept;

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
std::vector<ParameterView> native_parameters(const Function& function);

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

}  // namespace vorlax
