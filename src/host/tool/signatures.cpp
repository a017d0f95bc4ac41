// The parameter lists a plug-in exports beside its descriptor (vorlax/signatures.h), for help and
// inspect: found in the table (host/lib/plugin_signatures.h) and written in the call form.
#include "host/tool/tool.h"

namespace vorlax::tool {

namespace {

std::string text_or(const char* text, const char* otherwise) { return text != nullptr ? text : otherwise; }

}  // namespace

const FunctionSignature* find_function(const PluginSignatures* table, std::string_view name) {
    if (table == nullptr || table->functions == nullptr) return nullptr;
    for (uint32_t i = 0; i < table->function_count; ++i) {
        if (table->functions[i].name != nullptr && name == table->functions[i].name) return &table->functions[i];
    }
    return nullptr;
}

std::string call_form(const FunctionSignature& function) {
    std::string out = text_or(function.name, "(null)") + "(";
    bool star_written = false;
    for (uint32_t i = 0; i < function.param_count && function.params != nullptr; ++i) {
        const ParameterSignature& parameter = function.params[i];
        if (i > 0) out += ", ";
        if (parameter.kind == PARAMETER_VAR_POSITIONAL) {
            out += '*';
            star_written = true;
        } else if (parameter.kind == PARAMETER_KEYWORD_ONLY && !star_written) {
            out += "*, ";  // the bare star before keyword-only parameters of a function without *values
            star_written = true;
        }
        out += text_or(parameter.name, "(null)");
        if (parameter.default_text != nullptr && parameter.kind != PARAMETER_VAR_POSITIONAL) {
            out += '=';
            out += parameter.default_text;
        }
    }
    return out + ")";
}

std::string call_form(const PluginSignatures* table, std::string_view function) {
    const FunctionSignature* signature = find_function(table, function);
    return signature != nullptr ? call_form(*signature) : std::string(function) + "(...)";
}

}  // namespace vorlax::tool
