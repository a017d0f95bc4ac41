#include "runtime/support/result.h"

#include <cstring>

namespace vorlax {

std::string os_error_text(int error) {
    char scratch[256];
    std::string text = strerror_r(error, scratch, sizeof scratch);  // GNU form: returns the text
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
