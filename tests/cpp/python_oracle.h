// Runs a short script under CPython 3.14 as an independent oracle for the tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace vorlax::testing_support {

// Writes `script` to a file named `name` in the test temp folder, runs it with PYTHONHASHSEED=0
// (CPython's hash() of bytes is then SipHash-1-3 keyed with zeros), and returns the unsigned
// decimal numbers it prints, in order. An empty result means the interpreter could not run.
inline std::vector<uint64_t> python_numbers(const std::string& script, const std::string& name) {
    std::string path = ::testing::TempDir() + name;
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) return {};
    std::fputs(script.c_str(), f);
    std::fclose(f);
    std::istringstream printed(vorlax::test::run_command("PYTHONHASHSEED=0 " VORLAX_PYTHON " " + path).output);
    std::vector<uint64_t> out;
    for (uint64_t n; printed >> n;) out.push_back(n);
    return out;
}

}  // namespace vorlax::testing_support
