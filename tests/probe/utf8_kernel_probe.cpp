// A library that links the runtime as every module does and tells which UTF-8 kernel its copy of
// the runtime chose when it was loaded. The tests load it with dlopen into CPython, a C program,
// where nothing but this library's own constructors prepares what the choice reads.
#include <cstddef>
#include <optional>
#include <string_view>

#include "runtime/support/utf8.h"
#include "runtime/support/utf8_kernels.h"

// The kernel's name, or "none" when no choice was made at load time.
extern "C" __attribute__((visibility("default"))) const char* probe_utf8_kernel() noexcept {
    std::optional<vorlax::utf8::Kernel> chosen = vorlax::utf8::chosen_kernel();
    return chosen ? vorlax::utf8::kernel_name(*chosen) : "none";
}

extern "C" __attribute__((visibility("default"))) int probe_is_valid_utf8(const char* bytes, size_t size) noexcept {
    return vorlax::is_valid_utf8(std::string_view(bytes, size)) ? 1 : 0;
}
