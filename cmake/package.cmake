# What `cmake --install` lays out for programs that embed the plug-ins:
#
#   <prefix>/include/vorlax/          plugin.h, value.h, heap.h, keys.h, host.h, signatures.h, version.h
#   <prefix>/include/vorlax/module/   the module kit's C++20 headers: declaration.hpp, signatures.hpp,
#                                     python_stubs.hpp, runtime.hpp, native.hpp, words.hpp,
#                                     python.hpp, python_words.hpp
#   <prefix>/lib/libvorlax_runtime.a  the runtime every module links (the kit's definitions)
#   <prefix>/lib/libvorlax_host.so*   the host library (soname libvorlax_host.so.<major>)
#   <prefix>/lib/vorlax/plugins/      the io and sys plug-ins (also importable by CPython from there)
#   <prefix>/lib/cmake/vorlax/        the CMake package: find_package(vorlax CONFIG), with
#                                     vorlax_add_module (vorlaxModule.cmake, with
#                                     weaken_python.cmake for its PYTHON option)
#   <prefix>/lib/pkgconfig/vorlax.pc  the same for pkg-config
#   <prefix>/bin/vxhost
#   <prefix>/share/doc/vorlax/        the embedding guide, the reference, and examples/embed: the
#                                     complete example hosts with their CMake project, and
#                                     examples/module: a module built with the kit
include(CMakePackageConfigHelpers)

set(VORLAX_PACKAGE_DIR lib/cmake/vorlax)
# The ABI version is written once, in plugin.h.
file(STRINGS include/vorlax/plugin.h abi_line REGEX "^#define VORLAX_ABI_VERSION [0-9]+$")
string(REGEX REPLACE ".* " "" VORLAX_ABI_VERSION "${abi_line}")
set(VORLAX_IO_PLUGIN_FILE "vorlax_io${VORLAX_PYTHON_EXT_SUFFIX}")
set(VORLAX_SYS_PLUGIN_FILE "vorlax_sys${VORLAX_PYTHON_EXT_SUFFIX}")

install(TARGETS vorlax_headers vorlax_host_shared EXPORT vorlaxTargets
        LIBRARY DESTINATION lib
        INCLUDES DESTINATION include)
install(EXPORT vorlaxTargets NAMESPACE vorlax:: DESTINATION ${VORLAX_PACKAGE_DIR})

configure_package_config_file(cmake/vorlaxConfig.cmake.in "${CMAKE_BINARY_DIR}/package/vorlaxConfig.cmake"
  INSTALL_DESTINATION ${VORLAX_PACKAGE_DIR}
  PATH_VARS VORLAX_PLUGIN_INSTALL_DIR)
write_basic_package_version_file("${CMAKE_BINARY_DIR}/package/vorlaxConfigVersion.cmake"
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES "${CMAKE_BINARY_DIR}/package/vorlaxConfig.cmake" "${CMAKE_BINARY_DIR}/package/vorlaxConfigVersion.cmake"
              cmake/vorlaxModule.cmake cmake/weaken_python.cmake cmake/check_exports.cmake
        DESTINATION ${VORLAX_PACKAGE_DIR})
# The runtime every module links (vorlax::runtime, defined by vorlaxConfig.cmake): one static,
# position-independent archive with hidden symbols, which needs GMP and libdl beside it.
install(FILES "$<TARGET_FILE:vorlax_runtime>" DESTINATION lib)

# The .pc file is written at install time, so that it names the prefix actually installed to
# (cmake --install --prefix may differ from CMAKE_INSTALL_PREFIX).
set(prefix "@prefix@")  # kept for the install-time pass
configure_file(cmake/vorlax.pc.in "${CMAKE_BINARY_DIR}/package/vorlax.pc.in" @ONLY)
unset(prefix)
install(CODE "
  set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${CMAKE_BINARY_DIR}/package/vorlax.pc.in\" \"${CMAKE_BINARY_DIR}/package/vorlax.pc\" @ONLY)
  file(INSTALL \"${CMAKE_BINARY_DIR}/package/vorlax.pc\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/pkgconfig\")
")

# The embedding guide and the reference, and the complete embedding examples with their own CMake
# project beside them.
install(FILES docs/embedding.md docs/modules.md docs/reference.md docs/python.md docs/python_functions.md
              docs/io.md docs/sys.md
        DESTINATION share/doc/vorlax)
install(FILES examples/embed/CMakeLists.txt examples/embed/headers_only_host.c examples/embed/host_library_host.c
              examples/embed/keys_host.c examples/embed/keys_host_library.c examples/embed/same_calls.vx
        DESTINATION share/doc/vorlax/examples/embed)
# The example module with its CMake project (find_package + vorlax_add_module).
install(FILES examples/module/CMakeLists.txt examples/module/greet.cpp examples/module/greet_host.c
        DESTINATION share/doc/vorlax/examples/module)
