// The sys module's native backend: what its source files share. sys_module.cpp holds the entry
// point, the callback and the registration tables; attributes.cpp makes the attribute values and
// exit.cpp serves `exit`.
#pragma once

#include "runtime/plugin/call.h"
#include "runtime/plugin/module.h"
#include "sys/functions.h"
#include "sys/sys_texts.h"

namespace vorlax::sys {

// ---- attribute makers: each called once, in descriptor order, while the descriptor is built ----
AttrValue make_protocol(const HostApi& host);
AttrValue make_argv(const HostApi& host);
AttrValue make_environ(const HostApi& host);
AttrValue make_platform(const HostApi& host);
AttrValue make_executable(const HostApi& host);
AttrValue make_version(const HostApi& host);
AttrValue make_cpu_count(const HostApi& host);

// ---- module functions: `call` with the function's name, bound to its declaration (bound_call) ----
#define VORLAX_SYS_NATIVE_ENTRY(identifier, declaration) CallResult call_##identifier(const CallArgs& call) noexcept;
VORLAX_SYS_FUNCTIONS(VORLAX_SYS_NATIVE_ENTRY)
#undef VORLAX_SYS_NATIVE_ENTRY

}  // namespace vorlax::sys
