// Runs a short script under CPython 3.14 as an independent oracle for the tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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
    std::string command = "PYTHONHASHSEED=0 " VORLAX_PYTHON " " + path;
    FILE* p = popen(command.c_str(), "r");
    std::vector<uint64_t> out;
    unsigned long long n;
    while (p != nullptr && std::fscanf(p, "%llu", &n) == 1) out.push_back(n);
    if (p != nullptr) pclose(p);
    return out;
}

}  // namespace vorlax::testing_support
