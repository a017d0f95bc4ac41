/*
 * Composes the TypeError answers that bind returns when a call has too many positional arguments
 * or a value breaks its parameter's rule.
 */
#include "runtime/plugin/native_binder.h"

#include <string>

namespace vorlax::native_binding {

CallResult too_many_positional(const Function& function, size_t given) noexcept {
    const size_t count = positional_count(function);
    // Required 1 of 3 reads "from 1 to 3"; required 2 of 2 reads just "2".
    const std::string counts = function.required < count
                                   ? "from " + std::to_string(function.required) + " to " + std::to_string(count)
                                   : std::to_string(count);
    return result_error_text(compose({"TypeError: ", function.name, "() takes ", counts,
                                      " positional arguments but ", std::to_string(given),
                                      given == 1 ? " was given" : " were given"}));
}

CallResult refusal(const Function& function, const Parameter& parameter) noexcept {
    if (parameter.native == NativeRule::Refused) {
        return result_error_text(compose({"TypeError: ", function.name, "() ", parameter.name, "= ", parameter.refusal}));
    }
    // accepts turns down only Refused and Text parameters, so what remains here is a non-string
    // given for Text.
    return result_error_text(compose({"TypeError: ", function.name, "() ", parameter.name, " must be a string"}));
}

}  // namespace vorlax::native_binding
