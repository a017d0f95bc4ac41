#include "runtime/support/result.h"

#include <cstring>

namespace vorlax {

std::string os_error_description(int error) {
    char scratch[256];
    return strerror_r(error, scratch, sizeof scratch);  // GNU form: returns the text
}

std::string os_error_text(int error) {
    std::string text = os_error_description(error);
    text += " (os error ";
    text += std::to_string(error);
    text += ')';
    return text;
}

std::string failure_text(const Failure& failure) {
    if (const char* description = failure.description()) return description;
    return os_error_text(failure.os_error());
}

}  // namespace vorlax
