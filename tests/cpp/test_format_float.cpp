// format_float against CPython 3.14's repr(float) on random bit patterns, random doubles in the
// range where the notation changes, and boundary cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/operations/display.h"
#include "support/child_process.h"

using namespace vorlax;

namespace {

// Copies the bits unchanged, where a cast would convert the number: the pattern 1 becomes 5e-324,
// not 1.0.
double from_bits(uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

std::vector<double> sample_doubles() {
    std::vector<double> values;
    // The fixed seed makes the engine yield the same sequence on every run, so a mismatch can be
    // reproduced.
    std::mt19937_64 random(20240611);
    for (int i = 0; i < 100000; ++i) values.push_back(from_bits(random()));  // every exponent, NaNs included
    // Magnitudes around the switch between positional and exponent notation (1e-6 to 1e18).
    std::uniform_real_distribution<double> exponent(-6.0, 18.0);
    for (int i = 0; i < 50000; ++i) {
        // Drawing the exponent evenly gives every power of ten the same share; drawing the number
        // itself evenly would leave hardly any small values.
        double x = std::pow(10.0, exponent(random));
        values.push_back(i % 2 ? -x : x);
    }
    // Short decimals and integers, the commonest values in programs.
    for (int i = 0; i < 20000; ++i) {
        // Gives an integer from -1000000 to 1000000. Divided by a power of ten from 0 to 7, -12345
        // can become -12.345.
        int64_t n = static_cast<int64_t>(random() % 2000001) - 1000000;
        values.push_back(static_cast<double>(n) / std::pow(10.0, static_cast<int>(random() % 8)));
    }
    // Includes the closest doubles around 0.0001 and 1e16, where the notation changes, the
    // smallest and largest magnitudes, and NaNs of either sign.
    const double limits[] = {
        0.0, -0.0, 1.0, -1.0, 0.1, 0.5, 1e-4, 1e-5, 9.999999999999999e-05, 0.00010000000000000002,
        1e15, 1e16, 9999999999999998.0, 1e16 - 2, 1e16 + 2, 1.2345678901234568e17, 9007199254740993.0,
        9007199254740992.0, 4503599627370495.5, 123456789012345.67, 1e22, 1e23, 5e-324, 2.2250738585072014e-308,
        2.225073858507201e-308, std::numeric_limits<double>::max(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(), std::nan(""), -std::nan(""), from_bits(0x7FF0000000000001ull),
        from_bits(0x7FF4000000000000ull), 0.3, 2.0 / 3.0, 1.0 / 3.0, 100.0, 1e-7, 1.5e-7, 123.456};
    values.insert(values.end(), std::begin(limits), std::end(limits));
    // Adds each power of ten with its neighbouring doubles below and above, where the number of
    // digits is easiest to get wrong.
    for (int e = -30; e <= 30; ++e) {
        values.push_back(std::pow(10.0, e));
        values.push_back(std::nextafter(std::pow(10.0, e), 0.0));
        values.push_back(std::nextafter(std::pow(10.0, e), 1e300));
    }
    return values;
}

// repr() of each double by CPython, one per line.
std::vector<std::string> cpython_reprs(const std::vector<double>& values) {
    std::string data_path = testing::TempDir() + "format_float_values.bin";
    FILE* data = std::fopen(data_path.c_str(), "wb");
    // An empty result makes the caller's size check fail, so a file that cannot be opened is never
    // taken for agreement.
    if (data == nullptr) return {};
    // The doubles travel as raw bytes, so no decimal conversion can alter them. The script unpacks
    // them as little-endian, which the machine running the test must match.
    std::fwrite(values.data(), sizeof(double), values.size(), data);
    std::fclose(data);
    std::string command = VORLAX_PYTHON " -c \"import struct, sys; d = open(sys.argv[1], 'rb').read(); "
                          "sys.stdout.write(''.join(repr(x) + '\\n' for x in struct.unpack('<%dd' % (len(d) // 8), d)))\" " +
                          data_path;
    std::istringstream printed(vorlax::test::run_command(command).output);
    std::vector<std::string> lines;
    // The final newline yields no extra line, so the count equals the number of values.
    for (std::string line; std::getline(printed, line);) lines.push_back(line);
    return lines;
}

TEST(FormatFloat, AgreesWithCPythonRepr) {
    std::vector<double> values = sample_doubles();
    std::vector<std::string> expected = cpython_reprs(values);
    ASSERT_EQ(expected.size(), values.size()) << "could not run " VORLAX_PYTHON;
    int mismatches = 0;
    // Stops after 20 mismatches, so a general fault does not print thousands of failures.
    for (size_t i = 0; i < values.size() && mismatches < 20; ++i) {
        std::string ours = format_float(values[i]);
        // Comparing texts lets NaN agree with NaN, which comparing numbers would not.
        if (ours == expected[i]) continue;
        ++mismatches;
        uint64_t bits;
        // The bits identify the double exactly, even where the two texts are both in doubt.
        std::memcpy(&bits, &values[i], sizeof bits);
        ADD_FAILURE() << std::hex << bits << ": ours " << ours << ", CPython " << expected[i];
    }
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
