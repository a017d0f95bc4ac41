# vorlax_add_module(NAME <name> SOURCES <source>... [LINK_LIBRARIES <library>...])
#
# Builds the native plug-in <name>.so (no "lib" prefix: the file is named as the module) from
# sources written with the module kit (vorlax/module/native.hpp). The library is compiled as
# C++20 with hidden visibility, linked with every reference resolved (-z defs) and bound at load
# (-z now), and exports exactly the plug-in's two entry points, vorlax_plugin_init and
# vorlax_plugin_signatures, through a generated linker version script: the kit's inline helpers
# and the C++ library's templates stay inside the module, so two modules in one process never
# share an error text or a host table.
#
# Installed with the vorlax CMake package; find_package(vorlax CONFIG) makes it available.
function(vorlax_add_module)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME" "SOURCES;LINK_LIBRARIES")
  if(NOT arg_NAME)
    message(FATAL_ERROR "vorlax_add_module: NAME is required")
  endif()
  if(NOT arg_SOURCES)
    message(FATAL_ERROR "vorlax_add_module(${arg_NAME}): SOURCES is required")
  endif()
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vorlax_add_module(${arg_NAME}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()

  set(map "${CMAKE_CURRENT_BINARY_DIR}/${arg_NAME}.exports.map")
  file(CONFIGURE OUTPUT "${map}" CONTENT
"/* The dynamic symbols of the vorlax module ${arg_NAME}; everything else stays inside. */
{
  global:
    vorlax_plugin_init;
    vorlax_plugin_signatures;
  local: *;
};
")

  add_library(${arg_NAME} MODULE ${arg_SOURCES})
  target_link_libraries(${arg_NAME} PRIVATE vorlax::headers ${arg_LINK_LIBRARIES})
  target_compile_features(${arg_NAME} PRIVATE cxx_std_20)
  target_link_options(${arg_NAME} PRIVATE "-Wl,--version-script=${map}" -Wl,-z,defs -Wl,-z,now)
  set_target_properties(${arg_NAME} PROPERTIES
    PREFIX "" OUTPUT_NAME "${arg_NAME}" SUFFIX ".so"
    CXX_EXTENSIONS OFF
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS "${map}")
endfunction()
