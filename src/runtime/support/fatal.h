// Failures the runtime cannot report: `fatal` of vorlax/module/runtime.hpp (a diagnostic on
// standard error, then abort), defined in fatal.cpp.
#pragma once

#include "vorlax/module/runtime.hpp"
