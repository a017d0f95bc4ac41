// Running statements of the host's statement language (script_parser.h) against loaded modules.
//
// The runner owns the script's variables and every value it builds; modules are loaded plug-ins
// (plugin_host.h), found by the name in their descriptor, and handles are the plug-in objects their
// calls return. Every value an expression produces is owned by an OwnedValue until a variable
// takes it or the statement ends, so nothing built here outlives the runner.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/object/owned.h"
#include "host/lib/plugin_host.h"
#include "host/script/script_parser.h"
#include "runtime/object/value.h"

namespace vorlax::host::script {

// Evaluating an expression gives its value, owned by the result, or a Failure: an error (its text
// is the message, placed at the start of the innermost expression that failed), or a plug-in's
// request to end the program (Failure::is_exit). Running a statement gives nothing or a Failure the
// same way, an error placed at the call or expression that failed, else at the statement.

class Runner {
public:
    // `show` receives each line the script shows on standard output (with its "\n").
    // `modules` stay loaded for the life of the runner.
    Runner(std::vector<const Plugin*> modules, std::function<void(std::string_view)> show);
    ~Runner();

    // Runs one statement. A bare expression's value that is not None is shown with its repr; an
    // error of a statement marked with '!' is shown as "error: MESSAGE" and the script goes on.
    Result<> execute(const Statement& statement);

    // Releases every variable.
    void clear();

    // The value of an expression (owned by the result), or why there is none.
    Result<OwnedValue> evaluate(const Expr& expr);

private:
    Result<OwnedValue> evaluate_kind(const Expr& expr);
    Result<OwnedValue> evaluate_name(const Expr& expr);
    Result<OwnedValue> evaluate_member(const Expr& expr);
    Result<OwnedValue> evaluate_call(const Expr& expr);
    Result<OwnedValue> evaluate_collection(const Expr& expr);
    Result<> remove(const Statement& statement);
    Result<OwnedValue> unknown_member(const Expr& expr, Value handle, Result<OwnedValue> outcome);

    const Plugin* module(std::string_view name) const;
    Result<OwnedValue> module_attribute(const Plugin& module, const std::string& name);
    Result<OwnedValue> call_function(const Plugin& module, const std::string& function, const std::vector<Value>& positional,
                             const std::vector<KeywordArg>& keywords);

    std::vector<const Plugin*> m_modules;
    std::function<void(std::string_view)> m_show;
    std::map<std::string, OwnedValue, std::less<>> m_variables;
};

// The integer that a literal spells: a small integer when it fits -2^46 .. 2^46-1, else a big one.
OwnedValue make_integer(const std::string& digits, int base, bool negative);

// The name of a value's type as messages show it: int, float, str, list, handle, ...
std::string_view type_name(Value v);

// The plug-in's fixed "unknown function" with the module, the function, and the closest function of
// the module: "unknown function: io.prnt (did you mean 'print'?)", or the module's functions.
std::string describe_unknown_function(const Plugin& module, std::string_view function);

// Of `candidates`, the one closest to `name` by edit distance when it is close enough to be a likely
// misspelling (the first of equally close ones), or empty.
std::string_view closest_name(std::string_view name, const std::vector<std::string_view>& candidates);

// The members of a handle: the methods and then the attributes that the signatures table of the
// plug-in that made it lists for its kinds of handle, those its has_attr says the handle has. Empty
// when that plug-in exports no table (or one that fails the check) or has no has_attr.
std::vector<std::string_view> handle_members(Value handle);

}  // namespace vorlax::host::script
