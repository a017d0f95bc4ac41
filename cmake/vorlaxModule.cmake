# vorlax_add_module(NAME <name> SOURCES <source>... [LINK_LIBRARIES <library>...] [PYTHON])
#
# Builds the native plug-in <name>.so (no "lib" prefix: the file is named as the module) from
# sources written with the module kit (vorlax/module/native.hpp). The library is compiled as
# C++20 with hidden visibility, linked with every reference resolved (-z defs) and bound at load
# (-z now), and exports exactly the plug-in's two entry points, vorlax_plugin_init and
# vorlax_plugin_signatures, through a generated linker version script: the kit's inline helpers
# and the C++ library's templates stay inside the module, so two modules in one process never
# share an error text or a host table.
#
# With PYTHON the same library is also the CPython 3.14 extension module <name> (the sources use
# VORLAX_PYTHON_FACE of vorlax/module/python_words.hpp): it exports PyInit_<name> as well, CPython
# imports <name>.so from a folder on its path, and the type stubs <name>.pyi are written beside it
# from the declarations (target <name>_stubs, part of the default build). The CPython headers come
# from find_package(Python 3.14 COMPONENTS Interpreter Development.Module) (point it at an
# interpreter with -DPython_EXECUTABLE=...). The library never links libpython: the sources are
# compiled into an archive whose CPython references are then made weak, so the module still loads
# into a process without Python (the VM), where those references stay unresolved and unused.
#
# Installed with the vorlax CMake package; find_package(vorlax CONFIG) makes it available.
function(vorlax_add_module)
  cmake_parse_arguments(PARSE_ARGV 0 arg "PYTHON" "NAME" "SOURCES;LINK_LIBRARIES")
  if(NOT arg_NAME)
    message(FATAL_ERROR "vorlax_add_module: NAME is required")
  endif()
  if(NOT arg_SOURCES)
    message(FATAL_ERROR "vorlax_add_module(${arg_NAME}): SOURCES is required")
  endif()
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vorlax_add_module(${arg_NAME}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()

  set(python_export "")
  if(arg_PYTHON)
    set(python_export "\n    PyInit_${arg_NAME};")
  endif()
  set(map "${CMAKE_CURRENT_BINARY_DIR}/${arg_NAME}.exports.map")
  file(CONFIGURE OUTPUT "${map}" CONTENT
"/* The dynamic symbols of the vorlax module ${arg_NAME}; everything else stays inside. */
{
  global:
    vorlax_plugin_init;
    vorlax_plugin_signatures;${python_export}
  local: *;
};
")

  if(NOT arg_PYTHON)
    add_library(${arg_NAME} MODULE ${arg_SOURCES})
    target_link_libraries(${arg_NAME} PRIVATE vorlax::headers ${arg_LINK_LIBRARIES})
  else()
    if(NOT Python_Development.Module_FOUND)
      find_package(Python 3.14 REQUIRED COMPONENTS Interpreter Development.Module)
    endif()
    # The sources as an archive compiled against the CPython headers, then the same archive with
    # every undefined Py*/_Py* symbol made weak.
    add_library(${arg_NAME}_objects STATIC ${arg_SOURCES})
    target_link_libraries(${arg_NAME}_objects PRIVATE vorlax::headers ${arg_LINK_LIBRARIES})
    # Beside the headers' folder, its parent: a Debian-style pyconfig.h includes its
    # <multiarch/python3.x/pyconfig.h> from there.
    set(python_includes ${Python_INCLUDE_DIRS})
    foreach(dir IN LISTS Python_INCLUDE_DIRS)
      get_filename_component(parent "${dir}" DIRECTORY)
      list(APPEND python_includes "${parent}")
    endforeach()
    target_include_directories(${arg_NAME}_objects SYSTEM PRIVATE ${python_includes})
    target_compile_features(${arg_NAME}_objects PRIVATE cxx_std_20)
    set_target_properties(${arg_NAME}_objects PROPERTIES
      CXX_EXTENSIONS OFF POSITION_INDEPENDENT_CODE ON
      C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    set(weak "${CMAKE_CURRENT_BINARY_DIR}/lib${arg_NAME}_weak.a")
    add_custom_command(OUTPUT "${weak}"
      COMMAND ${CMAKE_COMMAND} -DIN=$<TARGET_FILE:${arg_NAME}_objects> -DOUT=${weak}
              -P "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/weaken_python.cmake"
      DEPENDS ${arg_NAME}_objects "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/weaken_python.cmake"
      COMMENT "Weakening the CPython references of ${arg_NAME}")
    add_custom_target(${arg_NAME}_weaken DEPENDS "${weak}")

    # The library holds the whole archive (a module library needs one source of its own).
    set(anchor "${CMAKE_CURRENT_BINARY_DIR}/${arg_NAME}_library.cpp")
    file(CONFIGURE OUTPUT "${anchor}" CONTENT "// The objects of ${arg_NAME} come from its weakened archive.\n")
    add_library(${arg_NAME} MODULE "${anchor}")
    add_dependencies(${arg_NAME} ${arg_NAME}_weaken)
    target_link_libraries(${arg_NAME} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${weak}>" ${arg_LINK_LIBRARIES})
    set_property(TARGET ${arg_NAME} APPEND PROPERTY LINK_DEPENDS "${weak}")

    # The type stubs, written by a program linked from the same archive (VORLAX_PYTHON_FACE defines
    # the writer, vorlax_python_face_stub, hidden in the library).
    set(writer_main "${CMAKE_CURRENT_BINARY_DIR}/${arg_NAME}_stub_writer.cpp")
    file(CONFIGURE OUTPUT "${writer_main}" CONTENT
"// Writes the type stubs of the vorlax module ${arg_NAME} to the path given.
extern \"C\" int vorlax_python_face_stub(const char* path);
int main(int argc, char** argv) { return argc == 2 ? vorlax_python_face_stub(argv[1]) : 2; }
")
    add_executable(${arg_NAME}_stub_writer "${writer_main}")
    add_dependencies(${arg_NAME}_stub_writer ${arg_NAME}_weaken)
    target_link_libraries(${arg_NAME}_stub_writer PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${weak}>" ${arg_LINK_LIBRARIES})
    set_property(TARGET ${arg_NAME}_stub_writer APPEND PROPERTY LINK_DEPENDS "${weak}")
    set(stub "${CMAKE_CURRENT_BINARY_DIR}/${arg_NAME}.pyi")
    add_custom_command(OUTPUT "${stub}" COMMAND ${arg_NAME}_stub_writer "${stub}"
                       DEPENDS ${arg_NAME}_stub_writer COMMENT "Writing the type stubs ${arg_NAME}.pyi" VERBATIM)
    add_custom_target(${arg_NAME}_stubs ALL DEPENDS "${stub}")
  endif()

  target_compile_features(${arg_NAME} PRIVATE cxx_std_20)
  target_link_options(${arg_NAME} PRIVATE "-Wl,--version-script=${map}" -Wl,-z,defs -Wl,-z,now)
  set_target_properties(${arg_NAME} PROPERTIES
    PREFIX "" OUTPUT_NAME "${arg_NAME}" SUFFIX ".so"
    CXX_EXTENSIONS OFF
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  set_property(TARGET ${arg_NAME} APPEND PROPERTY LINK_DEPENDS "${map}")
endfunction()
