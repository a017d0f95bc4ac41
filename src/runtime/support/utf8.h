// UTF-8 checks and lossy decoding: the rules of vorlax/module/runtime.hpp, defined in utf8.cpp.
#pragma once

#include "vorlax/module/runtime.hpp"
