// What each mistake case builds on: a small valid module, into which one case puts its mistake.
#pragma once

#include "vorlax/module/native.hpp"

namespace mistake {

using namespace vorlax;
using namespace vorlax::native;

struct Thing {
    int value = 0;
};

constexpr Parameter NAME[] = {{.name = "name", .type = ParameterType::Text, .native = NativeRule::Text, .doc = "a name"}};
constexpr Function HELLO = {.name = "hello", .parameters = NAME, .required = 1, .summary = "Say hello."};
inline CallResult hello(const Arguments& arguments) { return result_host_value(make_str(arguments.text(0))); }
constexpr Function POKE = {.name = "poke", .summary = "Poke the thing."};
inline CallResult poke(HandleRef self, const Arguments&) { return result_int(++self.get<Thing>().value); }
constexpr MethodEntry THING_METHODS[] = {method<POKE, poke>()};

}  // namespace mistake
