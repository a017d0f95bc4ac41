// The thread-local storage of the built libraries: small enough that a process which loads them
// with dlopen reaches it through glibc's fast path, with glibc's defaults.
//
// glibc keeps 512 bytes of static TLS for all the libraries a process loads with dlopen
// (glibc.rtld.optional_static_tls); a library that fits in what is left gets its TLS there, and
// one that does not is reached through a lookup in the dynamic linker's tables on every access.
// The limit here is 128 bytes per library: a VM that loads io and sys then has spent half of the
// reserve at most, which leaves the other half for its own libraries, a kit module and the host
// library (each held to the same limit).
#include <gtest/gtest.h>

#include <elf.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace vorlax {
namespace {

constexpr uint64_t LIMIT_PER_LIBRARY = 128;
constexpr uint64_t GLIBC_DLOPEN_RESERVE = 512;

// The memory size of the PT_TLS segment of the ELF file at `path` (0 without one), or nothing when
// the file is not a 64-bit little-endian ELF object.
std::optional<uint64_t> tls_size(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    Elf64_Ehdr header{};
    if (!file.read(reinterpret_cast<char*>(&header), sizeof header)) return std::nullopt;
    if (std::string_view(reinterpret_cast<const char*>(header.e_ident), 4) != ELFMAG ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
        header.e_phentsize != sizeof(Elf64_Phdr)) {
        return std::nullopt;
    }
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment{};
        file.seekg(static_cast<std::streamoff>(header.e_phoff + i * sizeof segment));
        if (!file.read(reinterpret_cast<char*>(&segment), sizeof segment)) return std::nullopt;
        if (segment.p_type == PT_TLS) return segment.p_memsz;
    }
    return 0;
}

struct Built {
    const char* name;
    const char* path;
};

const Built BUILT[] = {
    {"io", VORLAX_IO_LIBRARY},
    {"sys", VORLAX_SYS_LIBRARY},
    {"greet (a module built with the kit)", VORLAX_EXAMPLE_GREET},
    {"kit_words (a module built with the kit)", VORLAX_KIT_WORDS},
    {"the host library", VORLAX_HOST_LIBRARY},
};

TEST(TlsSize, EachLibraryStaysWithinItsShareOfGlibcsDlopenReserve) {
    std::optional<uint64_t> io = tls_size(VORLAX_IO_LIBRARY), sys = tls_size(VORLAX_SYS_LIBRARY);
    ASSERT_TRUE(io && sys) << "not ELF files: " VORLAX_IO_LIBRARY ", " VORLAX_SYS_LIBRARY;
    EXPECT_GT(*io, 0u) << "io has per-thread state, so a TLS segment";
    EXPECT_LE(*io + *sys, GLIBC_DLOPEN_RESERVE / 2) << "io and sys together";
    for (const Built& library : BUILT) {
        std::optional<uint64_t> size = tls_size(library.path);
        ASSERT_TRUE(size) << library.path << " is not an ELF file";
        EXPECT_LE(*size, LIMIT_PER_LIBRARY) << library.name << " (" << library.path << ")";
    }
}

// The lines of the placement probe (tests/probe/tls_placement.c) for `libraries`, loaded in that
// order into a process of their own with glibc's default tunables.
std::vector<std::string> placements(const std::vector<const char*>& libraries) {
    std::string command = "env -u GLIBC_TUNABLES " VORLAX_TLS_PLACEMENT_PROBE;
    for (const char* library : libraries) command += std::string(" '") + library + "'";
    test::CommandResult run = test::run_command(command);
    EXPECT_EQ(run.status, 0) << command;
    std::vector<std::string> lines;
    std::istringstream output(run.output);
    for (std::string line; std::getline(output, line);) lines.push_back(line);
    return lines;
}

TEST(TlsSize, LibrariesLoadedWithDlopenGetStaticTls) {
    using Lines = std::vector<std::string>;
    // A VM's two plug-ins and a module of its own kit.
    EXPECT_EQ(placements({VORLAX_IO_LIBRARY, VORLAX_SYS_LIBRARY, VORLAX_EXAMPLE_GREET}),
              (Lines{"static", "static", "static"}));
    // A program that loads the host library and io through it, as the host-library benchmarks do.
    EXPECT_EQ(placements({VORLAX_HOST_LIBRARY, VORLAX_IO_LIBRARY}), (Lines{"static", "static"}));
    // The probe tells the two apart: with no reserve at all, the same library is dynamic.
    test::CommandResult without =
        test::run_command("GLIBC_TUNABLES=glibc.rtld.optional_static_tls=0 " VORLAX_TLS_PLACEMENT_PROBE " '" VORLAX_IO_LIBRARY "'");
    EXPECT_EQ(without.status, 0);
    EXPECT_EQ(without.output, "dynamic\n");
}

}  // namespace
}  // namespace vorlax
