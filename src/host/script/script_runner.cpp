/*
 * Carries out parsed statements against a list of plug-in modules and a table of script variables.
 * execute picks the path for a statement; evaluate recurses through evaluate_kind into literals,
 * collections, names, members and calls, and puts a position on an error that has none yet. Module
 * names are looked up before variables at each place a name is used as a value or as the owner of
 * a member. Results leave through m_show as text, while failures travel back as Result. When a
 * plug-in reports an unknown member or function, the message is rebuilt here with the nearest
 * spelling and the names that exist.
 */
#include "host/script/script_runner.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include <gmp.h>

#include "host/lib/plugin_signatures.h"
#include "host/lib/values.h"
#include "runtime/operations/display.h"
#include "runtime/object/heap.h"

namespace vorlax::host::script {

// An error of the script with its message.
static Unexpected<Failure> error(std::string_view message) { return fail(Failure::composed(message)); }

// Whether `failure` is an error whose message is `text`.
static bool says(const Failure& failure, std::string_view text) {
    // The null test must come before the comparison, since a string view cannot be built from a
    // null pointer. The match is on the whole text, so a longer message that merely contains it
    // does not count, and an exit never matches.
    const char* description = failure.description();
    return !failure.is_exit() && description != nullptr && description == text;
}

// Takes bare digits without sign or prefix: "ff" with base 16 and negative set gives -255. GMP
// does the conversion, so the length of the literal does not matter, and its result then decides
// between a small integer and a big one.
OwnedValue make_integer(const std::string& digits, int base, bool negative) {
    mpz_t n;
    mpz_init_set_str(n, digits.c_str(), base);  // the parser has checked the digits
    // Negated before the range test, so that the signed value is what gets compared with both
    // limits.
    if (negative) mpz_neg(n, n);
    OwnedValue value;
    // The fits test has to come first: mpz_get_si returns a cut-down number when the value does
    // not fit a long, and that could land inside the small range by accident.
    if (mpz_fits_slong_p(n) && mpz_get_si(n) >= Value::SMALL_INT_MIN && mpz_get_si(n) <= Value::SMALL_INT_MAX) {
        value = OwnedValue::adopt(Value::integer(mpz_get_si(n)));
    } else {
        // Built again from the text, sign included, because n is only a local scratch number.
        value = make_bigint((negative ? "-" : "") + digits, base);
    }
    // Both branches must reach this call, as GMP numbers are not freed by themselves.
    mpz_clear(n);
    return value;
}

// The type names used in error messages. Floats are tested before the switch, which has no case
// for them; the extended values share one kind and are told apart by their tag afterwards.
std::string_view type_name(Value v) {
    if (v.is_float()) return "float";
    switch (v.kind()) {
    case ValueKind::Int:
    case ValueKind::BigInt: return "int";
    case ValueKind::Bool: return "bool";
    case ValueKind::Nil: return "NoneType";
    case ValueKind::Symbol: return "symbol";
    case ValueKind::Closure:
    case ValueKind::FunctionRef: return "function";
    case ValueKind::Struct: return "struct";
    case ValueKind::Str: return "str";
    case ValueKind::List: return "list";
    case ValueKind::Dict: return "dict";
    case ValueKind::Tuple: return "tuple";
    case ValueKind::Set: return "set";
    case ValueKind::Bytes: return "bytes";
    case ValueKind::TypeRef: return "type";
    case ValueKind::Extended: break;
    }
    uint64_t tag = extended_tag(v.body());
    // The two exact tags are tested before the range below, so they keep their own names whichever
    // side of EXTENDED_OPAQUE they lie on.
    if (tag == EXTENDED_PLUGIN_OBJECT) return "handle";
    if (tag == EXTENDED_COMPLEX) return "complex";
    if (tag < EXTENDED_OPAQUE) return "module";
    return "extended";
}

// The number of single-letter insertions, deletions, changes and swaps of neighbours that turn `a`
// into `b` (each part of the text changed at most once).
static size_t edit_distance(std::string_view a, std::string_view b) {
    // d is a table stored row by row: the entry at i * width + j is the distance between the first
    // i bytes of a and the first j bytes of b. The first row and column are pure insertions or
    // deletions, which is why they count up from 0.
    size_t width = b.size() + 1;
    std::vector<size_t> d((a.size() + 1) * width);
    for (size_t i = 0; i <= a.size(); ++i) d[i * width] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            size_t best = std::min({d[(i - 1) * width + j] + 1, d[i * width + j - 1] + 1, d[(i - 1) * width + j - 1] + cost});
            // A swap of neighbours costs 1 instead of two changes: "raed" to "read" gives 1. It
            // builds on the entry two rows and two columns back, hence the check that both indexes
            // are above 1. A swapped pair is not edited again, so "ca" to "abc" is 3.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                best = std::min(best, d[(i - 2) * width + j - 2] + 1);
            }
            d[i * width + j] = best;
        }
    }
    return d.back();
}

// Returns an empty view when nothing is near enough, also for an empty candidate list, where the
// distance stays at SIZE_MAX. On a tie the earlier candidate wins. For "lenght" against "length"
// the distance is 1 and the limit is 6 / 3 = 2, so it is offered; for two unrelated three-letter
// names the limit is 1 and nothing is.
std::string_view closest_name(std::string_view name, const std::vector<std::string_view>& candidates) {
    std::string_view best;
    size_t best_distance = SIZE_MAX;
    for (std::string_view candidate : candidates) {
        size_t distance = edit_distance(name, candidate);
        if (distance < best_distance) {
            best_distance = distance;
            best = candidate;
        }
    }
    // Close enough: at most a third of the longer name changed, and one change is always allowed.
    size_t limit = std::max<size_t>(1, std::max(name.size(), best.size()) / 3);
    return best_distance <= limit ? best : std::string_view{};
}

std::vector<std::string_view> handle_members(Value handle) {
    // The members the table of the handle's plug-in lists for its kinds of handle; has_attr says
    // which of them this handle has.
    std::vector<std::string_view> members;
    for (std::string_view name : handle_member_names(handle_signatures(handle))) {
        // Copied into a string first because has_attr gets a C string and a view need not end in a
        // zero byte. The list itself keeps the views, so it does not own the text of the names.
        if (has_attr(handle, std::string(name).c_str())) members.push_back(name);
    }
    return members;
}

// ---- the runner ----------------------------------------------------------------------------------

Runner::Runner(std::vector<const Plugin*> modules, std::function<void(std::string_view)> show)
    : m_modules(std::move(modules)), m_show(std::move(show)) {}

Runner::~Runner() { clear(); }

// The loop takes the first entry afresh on each pass, so no iterator is held across a release.
void Runner::clear() {
    // Released one by one, so a handle's release runs while the others are still alive, in name order.
    while (!m_variables.empty()) m_variables.erase(m_variables.begin());
}

// Runs one statement and shows its outcome. An exit is passed up even from a statement marked '!',
// since it is not an error the script can expect. For the marked ones the result is turned round:
// an error is shown and counts as success, a value becomes a failure.
Result<> Runner::execute(const Statement& statement) {
    Result<OwnedValue> outcome = OwnedValue();
    switch (statement.kind) {
    case StatementKind::Empty: return {};
    case StatementKind::Delete: return remove(statement);
    case StatementKind::Assign: {
        // Refused because evaluation looks up modules first, so a variable of that name could
        // never be read back.
        if (module(statement.target) != nullptr) {
            outcome = error("TypeError: cannot assign to '" + statement.target + "': it names a module");
            break;
        }
        outcome = evaluate(statement.value);
        // With '!' a successful value is not stored: control goes on to the check below, which
        // reports that an error was expected, and the variable keeps its former value.
        if (outcome.ok() && !statement.expect_error) {
            m_variables.insert_or_assign(statement.target, std::move(outcome).value());
            return {};
        }
        break;
    }
    case StatementKind::Expression: outcome = evaluate(statement.value); break;
    }
    if (!outcome.ok()) {
        const Failure& failure = outcome.error();
        if (failure.is_exit()) return fail(failure);
        if (statement.expect_error) {
            m_show("error: " + failure_text(failure) + "\n");
            return {};
        }
        if (failure.line() != 0) return fail(failure);
        return fail(failure.placed(statement.where.line, statement.where.column));
    }
    // Borrowed from outcome, which has to stay alive until the text has been made.
    Value value = outcome.value().get();
    if (statement.expect_error) {
        return fail(Failure::composed("expected an error, but the statement gave " + to_repr(value))
                        .placed(statement.where.line, statement.where.column));
    }
    // None prints nothing, so a call made only for its effect leaves no output.
    if (!value.is(ValueKind::Nil)) m_show(to_repr(value) + "\n");
    return {};
}

// Names go one at a time from left to right, and the first missing one ends the statement. Those
// before it stay deleted: "del a, zz" removes a and then fails on zz. A repeated name fails the
// second time, and so does a module name, as only variables are searched.
Result<> Runner::remove(const Statement& statement) {
    for (const std::string& name : statement.names) {
        auto found = m_variables.find(name);
        if (found == m_variables.end()) {
            std::string missing = "NameError: name '" + name + "' is not defined";
            if (statement.expect_error) {
                m_show("error: " + missing + "\n");
                return {};
            }
            return fail(Failure::composed(missing).placed(statement.where.line, statement.where.column));
        }
        m_variables.erase(found);
    }
    if (statement.expect_error) {
        return fail(Failure::composed("expected an error, but the statement succeeded")
                        .placed(statement.where.line, statement.where.column));
    }
    return {};
}

// Where an expression starts: for a member or a call, where the expression it is looked up on starts.
static Position start_of(const Expr& expr) {
    // Members and calls record the position of the member name, so the chain is followed down to
    // its first part: for h.a.b(1) the result is the position of h.
    const Expr* leftmost = &expr;
    while ((leftmost->kind == ExprKind::Attribute || leftmost->kind == ExprKind::Call) && leftmost->object) {
        leftmost = leftmost->object.get();
    }
    return leftmost->where;
}

// The wrapper that nested expressions go through too. In f.x(y) with y undefined, the inner call
// places the error at y; the outer one sees a line other than 0 and leaves it alone. Code below
// can therefore return plain errors without caring about positions.
Result<OwnedValue> Runner::evaluate(const Expr& expr) {
    Result<OwnedValue> outcome = evaluate_kind(expr);
    // An error keeps the position of the innermost expression that failed.
    if (!outcome.ok() && !outcome.error().is_exit() && outcome.error().line() == 0) {
        Position start = start_of(expr);
        return fail(outcome.error().placed(start.line, start.column));
    }
    return outcome;
}

Result<OwnedValue> Runner::evaluate_kind(const Expr& expr) {
    switch (expr.kind) {
    case ExprKind::None: return OwnedValue();
    case ExprKind::True: return OwnedValue::adopt(Value::boolean(true));
    case ExprKind::False: return OwnedValue::adopt(Value::boolean(false));
    case ExprKind::Int: return make_integer(expr.text, expr.base, expr.negative);
    case ExprKind::Float: return OwnedValue::adopt(Value::from_float(expr.real));
    case ExprKind::Complex: return make_complex(expr.real, expr.imag);
    case ExprKind::Str: return make_str(expr.text);
    case ExprKind::Bytes: return make_bytes(expr.text);
    case ExprKind::Tuple:
    case ExprKind::List:
    case ExprKind::Set:
    case ExprKind::Dict: return evaluate_collection(expr);
    case ExprKind::Name: return evaluate_name(expr);
    case ExprKind::Attribute: return evaluate_member(expr);
    case ExprKind::Call: return evaluate_call(expr);
    }
    // The switch covers every ExprKind, so only a value outside the enum gets here.
    return error("internal error: unknown expression");
}

Result<OwnedValue> Runner::evaluate_name(const Expr& expr) {
    if (module(expr.text) != nullptr) {
        return error("TypeError: module '" + expr.text + "' is not a value; use its members, as in " +
                              expr.text + ".NAME");
    }
    auto found = m_variables.find(expr.text);
    if (found == m_variables.end()) return error("NameError: name '" + expr.text + "' is not defined");
    // Shared, not moved out: the variable keeps its own hold on the value and can be read again.
    return OwnedValue::share(found->second.get());
}

Result<OwnedValue> Runner::evaluate_member(const Expr& expr) {
    const Expr& object = *expr.object;
    // A module is recognised only as a plain name directly before the dot. It must be caught
    // before evaluate, because evaluate_name rejects a module used as a value.
    if (const Plugin* owner = object.kind == ExprKind::Name ? module(object.text) : nullptr) {
        return module_attribute(*owner, expr.text);
    }
    Result<OwnedValue> target = evaluate(object);
    if (!target) return target;
    Value v = target->get();
    if (!is_plugin_object(v)) {
        return error("AttributeError: " + std::string(type_name(v)) + " has no attribute '" + expr.text + "'");
    }
    return unknown_member(expr, v, get_attr(v, expr.text.c_str()));
}

// Handles module functions and handle methods. The owner is settled before any argument is
// evaluated, so a call on something that is not a handle fails without running its arguments.
Result<OwnedValue> Runner::evaluate_call(const Expr& expr) {
    const Expr& object = *expr.object;
    const Plugin* owner = object.kind == ExprKind::Name ? module(object.text) : nullptr;
    // Holds the handle until the call and any error text are done; in a chain such as
    // m.open().read() nothing else here may own the intermediate handle. It stays unused for a
    // module function.
    OwnedValue target;
    if (owner == nullptr) {
        Result<OwnedValue> evaluated = evaluate(object);
        if (!evaluated) return evaluated;
        target = std::move(evaluated).value();
        if (!is_plugin_object(target.get())) {
            return error("AttributeError: " + std::string(type_name(target.get())) +
                                  " has no method '" + expr.text + "'");
        }
    }
    // Arguments are evaluated left to right and owned here for the length of the call.
    std::vector<OwnedValue> owned;
    // These hold borrowed values whose owners sit in owned, so owned must outlive the call. If a
    // later argument fails, the early return releases the ones already evaluated.
    std::vector<Value> positional;
    std::vector<KeywordArg> keywords;
    for (const Expr& item : expr.items) {
        Result<OwnedValue> argument = evaluate(item);
        if (!argument) return argument;
        positional.push_back(argument->get());
        owned.push_back(std::move(argument).value());
    }
    for (const Keyword& keyword : expr.keywords) {
        Result<OwnedValue> argument = evaluate(keyword.value);
        if (!argument) return argument;
        // Keywords go on in written order, with repeated names kept, so nothing here rejects a
        // duplicate.
        keywords.push_back({keyword.name, argument->get()});
        owned.push_back(std::move(argument).value());
    }
    if (owner != nullptr) return call_function(*owner, expr.text, positional, keywords);
    Value handle = target.get();
    return unknown_member(expr, handle, call_method(handle, expr.text.c_str(), positional, keywords));
}

// The plug-in's fixed "unknown method" / "unknown attribute", with the member that was asked for, the
// closest member the handle has and its members; any other outcome as it is.
Result<OwnedValue> Runner::unknown_member(const Expr& expr, Value handle, Result<OwnedValue> outcome) {
    // Only the two exact fixed messages are rewritten. The handle must still be alive, because
    // listing its members asks it about each one.
    if (outcome.ok() || (!says(outcome.error(), "unknown method") && !says(outcome.error(), "unknown attribute"))) {
        return outcome;
    }
    // The variable name is used when the handle was reached through one; for a longer chain such
    // as h.a.b there is no single name, so the word "handle" stands in.
    std::string owner = expr.object->kind == ExprKind::Name ? expr.object->text : "handle";
    std::vector<std::string_view> members = handle_members(handle);
    std::string context;
    if (std::string_view closest = closest_name(expr.text, members); !closest.empty()) {
        context = "did you mean '" + std::string(closest) + "'? ";
    }
    if (!members.empty()) {
        context += "members of " + owner + ":";
        for (size_t i = 0; i < members.size(); ++i) context += (i == 0 ? " " : ", ") + std::string(members[i]);
    }
    // For h.raed on a handle with read and close, the added part is: h.raed (did you mean 'read'?
    // members of h: read, close). Without any members the brackets are left out.
    std::string message = failure_text(outcome.error()) + ": " + owner + "." + expr.text;
    if (!context.empty()) message += " (" + context + ")";
    return error(message);
}

// Returns null when no module has the name, which callers use as the test for "not a module". With
// two modules of one name the first in the list wins.
const Plugin* Runner::module(std::string_view name) const {
    for (const Plugin* plugin : m_modules) {
        if (plugin->name() == name) return plugin;
    }
    return nullptr;
}

static bool is_function(const Plugin& module, std::string_view name) {
    for (std::string_view function : module.function_names()) {
        if (function == name) return true;
    }
    return false;
}

// The attribute is tried first, so a name that is both gives its value. A function gets its own
// message, since it exists but can only be called.
Result<OwnedValue> Runner::module_attribute(const Plugin& module, const std::string& name) {
    if (std::optional<Value> value = module.attribute(name)) return OwnedValue::share(*value);
    std::string module_name(module.name());
    if (is_function(module, name)) {
        return error("TypeError: '" + name + "' is a function of module '" + module_name +
                                 "': call it, as in " + module_name + "." + name + "(...)");
    }
    return error("AttributeError: module '" + module_name + "' has no attribute '" + name + "'");
}

// A name that is an attribute and not a function cannot be called; any other name goes to the
// plug-in, which answers unknown names itself.
Result<OwnedValue> Runner::call_function(const Plugin& module, const std::string& function,
                                 const std::vector<Value>& positional, const std::vector<KeywordArg>& keywords) {
    // A name that is both attribute and function passes this check and is called.
    if (module.attribute(function) && !is_function(module, function)) {
        return error("TypeError: attribute '" + function + "' of module '" + std::string(module.name()) +
                                 "' is not callable");
    }
    Result<OwnedValue> outcome = module.call(function.c_str(), positional, keywords);
    // A function the module does list may itself fail with this same text; that error is returned
    // unchanged rather than being reported as a misspelt name.
    if (!outcome && says(outcome.error(), "unknown function") && !is_function(module, function)) {
        return error(describe_unknown_function(module, function));
    }
    return outcome;
}

// Gives one of three endings: the nearest name alone, a note that the module has no functions, or
// the full list when nothing is near. For "sqtr" with "sqrt" listed the distance is 1 and the
// limit max(1, 4 / 3) = 1, so only the suggestion is shown.
std::string describe_unknown_function(const Plugin& module, std::string_view function) {
    std::string module_name(module.name());
    std::string text = "unknown function: " + module_name + "." + std::string(function);
    std::vector<std::string_view> functions = module.function_names();
    if (std::string_view closest = closest_name(function, functions); !closest.empty()) {
        return text + " (did you mean '" + std::string(closest) + "'?)";
    }
    if (functions.empty()) return text + " (" + module_name + " has no functions)";
    text += " (functions of " + module_name + ":";
    for (size_t i = 0; i < functions.size(); ++i) text += (i == 0 ? " " : ", ") + std::string(functions[i]);
    return text + ")";
}

// Items are evaluated in written order, which for a dict means each key before its value. The
// first failure returns at once, and the items made so far are released with the vector.
Result<OwnedValue> Runner::evaluate_collection(const Expr& expr) {
    std::vector<OwnedValue> items;  // each owned here until the collection takes it over
    for (const Expr& item : expr.items) {
        Result<OwnedValue> element = evaluate(item);
        if (!element) return element;
        items.push_back(std::move(element).value());
    }
    // Dicts and sets take over every item, also when one cannot be a key.
    switch (expr.kind) {
    case ExprKind::Tuple: return make_tuple(std::move(items));
    case ExprKind::List: return make_list(std::move(items));
    case ExprKind::Set: return try_make_set(std::move(items));
    default: {
        std::vector<OwnedValue> keys, values;  // the parser gives key, value, key, value, ...
        // Stepping by two with i + 1 in the test keeps the access in range even for an odd count.
        // Only Dict reaches this default, as evaluate_kind sends just the four collection kinds
        // here.
        for (size_t i = 0; i + 1 < items.size(); i += 2) {
            keys.push_back(std::move(items[i]));
            values.push_back(std::move(items[i + 1]));
        }
        return try_make_dict(std::move(keys), std::move(values));
    }
    }
}

}  // namespace vorlax::host::script
