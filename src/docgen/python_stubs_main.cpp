// Writes the type stubs of the CPython modules from the declarations that build their binders and
// text signatures (io/functions.h, sys/functions.h) and each module's hand-kept part (its docstring,
// imports and attributes). The build runs it for each module into the build tree; the wheel and the
// typing tests take the stubs from there.
//   vorlax_python_stubs MODULE HAND_PART OUTPUT     (MODULE: vorlax_io or vorlax_sys)
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "io/functions.h"
#include "sys/functions.h"
#include "vorlax/module/python_stubs.hpp"

int main(int argc, char** argv) {
    using namespace vorlax;
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s MODULE HAND_PART OUTPUT\n", argc > 0 ? argv[0] : "vorlax_python_stubs");
        return 2;
    }
    const std::string_view module = argv[1];
    std::vector<const Function*> functions;
    std::string declarations;
#define VORLAX_STUB_ENTRY(identifier, declaration) functions.push_back(&(declaration));
    if (module == "vorlax_io") {
        VORLAX_IO_FUNCTIONS(VORLAX_STUB_ENTRY)
        declarations = "src/io/functions.h";
    } else if (module == "vorlax_sys") {
        VORLAX_SYS_FUNCTIONS(VORLAX_STUB_ENTRY)
        declarations = "src/sys/functions.h";
    } else {
        std::fprintf(stderr, "%s: no module %s\n", argv[0], argv[1]);
        return 2;
    }
#undef VORLAX_STUB_ENTRY
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[2]);
        return 1;
    }
    std::stringstream hand_part;
    hand_part << in.rdbuf();
    std::string_view hand_name = argv[2];
    if (size_t at = hand_name.find("/src/"); at != std::string_view::npos) hand_name.remove_prefix(at + 1);
    const std::string header = "# Generated from " + declarations + " and " + std::string(hand_name) +
                               " by src/docgen/python_stubs_main.cpp: edit those, not this file.\n";
    std::string stub, error;
    if (!kit::python_stub(header, hand_part.str(), functions, stub, error)) {
        std::fprintf(stderr, "%s: %s: %s\n", argv[0], argv[2], error.c_str());
        return 1;
    }
    std::ofstream out(argv[3], std::ios::binary);
    out << stub;
    return out.good() ? 0 : 1;
}
