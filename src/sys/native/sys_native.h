// The sys module's native backend: what its source files share. sys_module.cpp holds the
// registration tables from which the module kit (vorlax/module/native.hpp) makes the entry point
// and the `call` callback; attributes.cpp makes the attribute values and exit.cpp serves `exit`.
#pragma once

#include "sys/functions.h"
#include "sys/sys_texts.h"
#include "vorlax/module/native.hpp"

namespace vorlax::sys {

using native::AttributeValue;
using native::CallArgs;

// ---- attribute makers: each called once, in descriptor order, while the descriptor is built ----
AttributeValue make_protocol(const HostApi& host);
AttributeValue make_argv(const HostApi& host);
AttributeValue make_environ(const HostApi& host);
AttributeValue make_platform(const HostApi& host);
AttributeValue make_executable(const HostApi& host);
AttributeValue make_version(const HostApi& host);
AttributeValue make_cpu_count(const HostApi& host);

// ---- module functions: `call` with the function's name, bound to its declaration (native::bound_call) ----
#define VORLAX_SYS_NATIVE_ENTRY(identifier, declaration) CallResult call_##identifier(const CallArgs& call) noexcept;
VORLAX_SYS_FUNCTIONS(VORLAX_SYS_NATIVE_ENTRY)
#undef VORLAX_SYS_NATIVE_ENTRY

}  // namespace vorlax::sys
