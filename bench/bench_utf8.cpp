// The UTF-8 validator's own speed, per kernel (each forced in turn), on ASCII and on mixed text
// (the lines of bench_files, bench_texts.h), in the cache (64 KiB) and out of it (64 MiB). The
// floor is memchr for a byte the text does not hold: glibc's vector loop reading the same bytes
// once. The report's bytes_per_second column is the kernel's throughput.
#include <cstring>
#include <string>
#include <vector>

#include "bench_texts.h"
#include "harness.h"
#include "runtime/support/utf8.h"
#include "runtime/support/utf8_kernels.h"

namespace {

using vorlax::utf8::Kernel;

constexpr size_t SIZES[] = {size_t{64} << 10, size_t{64} << 20};

// Whole lines up to `size` bytes, the rest filled with newlines.
std::string text(bool mixed, size_t size) {
    std::string out;
    for (size_t i = 0;; ++i) {
        std::string line = mixed ? vorlax::bench::mixed_line(i) : vorlax::bench::ascii_line(i);
        if (out.size() + line.size() > size) break;
        out += line;
    }
    out.resize(size, '\n');
    return out;
}

const std::string& text_of(bool mixed, size_t size) {
    static std::vector<std::pair<std::pair<bool, size_t>, std::string>> made;
    for (auto& [key, value] : made) {
        if (key == std::make_pair(mixed, size)) return value;
    }
    made.push_back({{mixed, size}, text(mixed, size)});
    return made.back().second;
}

std::string size_name(size_t size) {
    return size >= (1u << 20) ? std::to_string(size >> 20) + "m" : std::to_string(size >> 10) + "k";
}

void validate(benchmark::State& state, Kernel kernel, bool mixed, size_t size) {
    if (!vorlax::utf8::kernel_supported(kernel)) {
        state.SkipWithError("not supported by this processor");
        return;
    }
    const std::string& bytes = text_of(mixed, size);
    Kernel saved = vorlax::utf8::kernel_in_use();
    vorlax::utf8::use_kernel(kernel);
    for (auto _ : state) {
        bool valid = vorlax::is_valid_utf8(bytes);
        benchmark::DoNotOptimize(valid);
        if (!valid) std::abort();
    }
    vorlax::utf8::use_kernel(saved);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void memchr_floor(benchmark::State& state, bool mixed, size_t size) {
    const std::string& bytes = text_of(mixed, size);
    for (auto _ : state) {
        const void* found = std::memchr(bytes.data(), '\x01', bytes.size());
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

std::string name(const char* what, bool mixed, size_t size) {
    return std::string(what) + (mixed ? "_mixed_" : "_ascii_") + size_name(size);
}

// Registers every benchmark and answers the pairs to compare.
std::vector<std::pair<std::string, std::string>> register_all() {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (size_t size : SIZES) {
        for (bool mixed : {false, true}) {
            std::string floor = name("memchr", mixed, size);
            benchmark::RegisterBenchmark(floor.c_str(), memchr_floor, mixed, size)->MinTime(0.5);
            for (Kernel kernel : vorlax::utf8::ALL_KERNELS) {
                std::string kernel_name = std::string("utf8_") + vorlax::utf8::kernel_name(kernel);
                std::string ours = name(kernel_name.c_str(), mixed, size);
                benchmark::RegisterBenchmark(ours.c_str(), validate, kernel, mixed, size)->MinTime(0.5);
                pairs.push_back({ours + "/min_time:0.500", floor + "/min_time:0.500"});
            }
        }
    }
    return pairs;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::pair<std::string, std::string>> pairs = register_all();
    return vorlax::bench::run_and_compare(argc, argv, pairs);
}
