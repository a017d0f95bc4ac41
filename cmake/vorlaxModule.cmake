# vorlax_add_module(NAME <name> SOURCES <source>...
#                   [PYTHON [PYTHON_DEBUG <output folder>] [NO_STUBS]]
#                   [EXTENSION_SUFFIX] [COMPILED_CODE_EXPORTS]
#                   [OUTPUT_DIRECTORY <folder>] [LINK_LIBRARIES <library>...])
#
# Builds the vorlax module <name> from sources written with the module kit (vorlax/module/...): a
# shared library that is the native plug-in <name> and, with PYTHON, also the CPython 3.14 extension
# module <name>. Every module is built the same way, io and sys included:
#
#   - compiled as C++20 with hidden visibility and the project's warnings (-Wall -Wextra);
#   - linked with the runtime (vorlax::runtime, libvorlax_runtime.a: the value rules, display, the
#     error texts, the handle registry), of which it keeps its own copy: it binds to its own
#     definitions (-Bsymbolic), so two modules in one process never share an error text, a host
#     table, a handle or a memo table;
#   - every reference resolved at link time (-z defs; the weak CPython ones may stay open), bound at
#     load (-z now);
#   - exporting exactly vorlax_plugin_init and vorlax_plugin_signatures, with PYTHON also
#     PyInit_<name>, with COMPILED_CODE_EXPORTS also the compiled-code support memo_lookup,
#     memo_store and vorlax_call_builtin (the runtime's), through a generated version script; the
#     build fails if the library exports anything else or has a strong undefined CPython symbol.
#
# The file is <name>.so (no "lib" prefix), or with EXTENSION_SUFFIX <name> with CPython's
# extension suffix (<name>.cpython-314-x86_64-linux-gnu.so), in OUTPUT_DIRECTORY when given.
#
# PYTHON: the sources are compiled against the CPython headers into an archive whose CPython
# references are then made weak, so the module still loads into a process without Python (the VM),
# where those references stay unresolved and unused. The headers come from the variables
# VORLAX_PYTHON_INCLUDE_DIRS (set by the vorlax build itself) or else from
# find_package(Python 3.14 COMPONENTS Interpreter Development.Module) (point it at an interpreter
# with -DPython_EXECUTABLE=...). The type stubs <name>.pyi are written beside the library from the
# declarations (target <name>_stubs, part of the default build), unless NO_STUBS (a module whose
# CPython face writes its stubs another way).
#
# PYTHON_DEBUG <folder>: also <name>_pydebug, the same module built for the debug interpreter
# python3.14d (its own headers, whose pyconfig.h defines Py_DEBUG, and its extension suffix) into
# <folder>, where reference-leak checks import it. Skipped, with a message, when no debug
# interpreter is found (VORLAX_PYTHON_DEBUG_EXE, or python3.14d beside Python_EXECUTABLE).
#
# Installed with the vorlax CMake package; find_package(vorlax CONFIG) makes it available.
set(VORLAX_MODULE_CMAKE_DIR "${CMAKE_CURRENT_LIST_DIR}")

# The compiled-code support exports that COMPILED_CODE_EXPORTS adds.
set(VORLAX_COMPILED_CODE_EXPORTS memo_lookup memo_store vorlax_call_builtin)

# The CPython headers and extension suffix of the release or the debug interpreter, into
# <prefix>_INCLUDE_DIRS and <prefix>_SUFFIX; <prefix>_FOUND says whether there is one.
function(_vorlax_python_flavour debug prefix)
  set(found FALSE)
  if(NOT debug)
    if(DEFINED VORLAX_PYTHON_INCLUDE_DIRS)
      set(includes ${VORLAX_PYTHON_INCLUDE_DIRS})
      set(suffix "${VORLAX_PYTHON_EXT_SUFFIX}")
    else()
      if(NOT Python_Development.Module_FOUND)
        find_package(Python 3.14 REQUIRED COMPONENTS Interpreter Development.Module)
      endif()
      set(includes ${Python_INCLUDE_DIRS})
      execute_process(COMMAND "${Python_EXECUTABLE}" -c "import sysconfig; print(sysconfig.get_config_var('EXT_SUFFIX'))"
                      OUTPUT_VARIABLE suffix OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    endif()
    set(found TRUE)
  elseif(DEFINED VORLAX_PYTHON_DEBUG_INCLUDE_DIRS)
    if(VORLAX_PYTHON_DEBUG)
      set(includes ${VORLAX_PYTHON_DEBUG_INCLUDE_DIRS})
      set(suffix "${VORLAX_PYTHON_DEBUG_EXT_SUFFIX}")
      set(found TRUE)
    endif()
  else()
    if(NOT Python_Development.Module_FOUND)
      find_package(Python 3.14 REQUIRED COMPONENTS Interpreter Development.Module)
    endif()
    get_filename_component(bin "${Python_EXECUTABLE}" DIRECTORY)
    find_program(debug_exe NAMES python3.14d HINTS "${bin}" NO_CACHE)
    if(debug_exe)
      execute_process(COMMAND "${debug_exe}" -c
                      "import sysconfig; print(sysconfig.get_path('include')); print(sysconfig.get_config_var('EXT_SUFFIX'))"
                      OUTPUT_VARIABLE answer OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
      if(NOT failed)
        string(REPLACE "\n" ";" answer "${answer}")
        list(GET answer 0 includes)
        list(GET answer 1 suffix)
        set(found TRUE)
      endif()
    endif()
  endif()
  if(found)
    # Beside each headers' folder, its parent: a Debian-style pyconfig.h includes its
    # <multiarch/python3.x/pyconfig.h> from there.
    set(all ${includes})
    foreach(dir IN LISTS includes)
      get_filename_component(parent "${dir}" DIRECTORY)
      list(APPEND all "${parent}")
    endforeach()
    list(REMOVE_DUPLICATES all)
    set(${prefix}_INCLUDE_DIRS ${all} PARENT_SCOPE)
    set(${prefix}_SUFFIX "${suffix}" PARENT_SCOPE)
  endif()
  set(${prefix}_FOUND ${found} PARENT_SCOPE)
endfunction()

# The compile settings every module's sources get.
function(_vorlax_module_compile_settings target)
  target_compile_features(${target} PRIVATE cxx_std_20)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX,C>:-Wall -Wextra>)
  set_target_properties(${target} PROPERTIES
    CXX_EXTENSIONS OFF POSITION_INDEPENDENT_CODE ON
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# The archive <archive> of the sources compiled against one interpreter's headers, and its weakened
# copy <weak> (the path of the file) with the custom target <archive>_weaken that makes it.
function(_vorlax_python_archive archive weak sources includes links)
  add_library(${archive} STATIC ${sources})
  target_link_libraries(${archive} PRIVATE ${links})
  # Not as SYSTEM includes: GCC then resolves the debug interpreter's folder of links to the release
  # headers, and its pyconfig.h (which defines Py_DEBUG) would never be read.
  target_include_directories(${archive} BEFORE PRIVATE ${includes})
  _vorlax_module_compile_settings(${archive})
  add_custom_command(OUTPUT "${weak}"
    COMMAND ${CMAKE_COMMAND} -DIN=$<TARGET_FILE:${archive}> -DOUT=${weak}
            -P "${VORLAX_MODULE_CMAKE_DIR}/weaken_python.cmake"
    DEPENDS ${archive} "${VORLAX_MODULE_CMAKE_DIR}/weaken_python.cmake"
    COMMENT "Weakening the CPython references of ${archive}")
  add_custom_target(${archive}_weaken DEPENDS "${weak}")
endfunction()

# Links the shared library <target> (file <file_name><suffix> in <folder>, when given) from the
# sources or the weakened archive, with the runtime, the version script <map> and the checks.
function(_vorlax_link_module target file_name suffix folder map sources weak links compiled_code)
  if(weak)
    # The library holds the whole archive (a library needs one source of its own).
    set(anchor "${CMAKE_CURRENT_BINARY_DIR}/${target}_library.cpp")
    file(CONFIGURE OUTPUT "${anchor}" CONTENT "// The objects of ${target} come from its weakened archive.\n")
    add_library(${target} MODULE "${anchor}")
    get_filename_component(weak_name "${weak}" NAME)
    add_dependencies(${target} ${weak_name}_weaken_target)
    target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${weak}>")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${weak}")
  else()
    add_library(${target} MODULE ${sources})
  endif()
  target_link_libraries(${target} PRIVATE ${links} vorlax::runtime)
  _vorlax_module_compile_settings(${target})
  if(compiled_code)
    # The exports live in the runtime archive: ask the linker for them.
    foreach(symbol IN LISTS VORLAX_COMPILED_CODE_EXPORTS)
      target_link_options(${target} PRIVATE "-Wl,--undefined=${symbol}")
    endforeach()
  endif()
  # The soname is the file's name, as a host that records what it loaded sees it.
  target_link_options(${target} PRIVATE "-Wl,--version-script=${map}" -Wl,-Bsymbolic -Wl,-z,now
                      "-Wl,-soname,${file_name}${suffix}")
  # Every reference must be resolved at link time (the weak CPython ones may stay open), so a
  # declared function whose body is missing fails to link rather than to load. The sanitizer
  # runtimes' symbols are left to the executable, so a sanitized module links without the check.
  if(NOT VORLAX_SANITIZE AND NOT VORLAX_TSAN)
    target_link_options(${target} PRIVATE -Wl,-z,defs)
  endif()
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME "${file_name}" SUFFIX "${suffix}")
  if(folder)
    set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${folder}")
  endif()
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${map}")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DLIB=$<TARGET_FILE:${target}> -DMAP=${map}
            -P "${VORLAX_MODULE_CMAKE_DIR}/check_exports.cmake"
    VERBATIM)
endfunction()

function(vorlax_add_module)
  cmake_parse_arguments(PARSE_ARGV 0 arg "PYTHON;NO_STUBS;EXTENSION_SUFFIX;COMPILED_CODE_EXPORTS"
                        "NAME;OUTPUT_DIRECTORY;PYTHON_DEBUG" "SOURCES;LINK_LIBRARIES")
  if(NOT arg_NAME)
    message(FATAL_ERROR "vorlax_add_module: NAME is required")
  endif()
  if(NOT arg_SOURCES)
    message(FATAL_ERROR "vorlax_add_module(${arg_NAME}): SOURCES is required")
  endif()
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vorlax_add_module(${arg_NAME}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if((arg_PYTHON_DEBUG OR arg_NO_STUBS OR arg_EXTENSION_SUFFIX) AND NOT arg_PYTHON)
    message(FATAL_ERROR "vorlax_add_module(${arg_NAME}): PYTHON_DEBUG, NO_STUBS and EXTENSION_SUFFIX need PYTHON")
  endif()
  set(name ${arg_NAME})

  # The version script: the plug-in's entry points and what the options add.
  set(exports "vorlax_plugin_init;\n    vorlax_plugin_signatures;")
  if(arg_PYTHON)
    string(APPEND exports "\n    PyInit_${name};")
  endif()
  if(arg_COMPILED_CODE_EXPORTS)
    foreach(symbol IN LISTS VORLAX_COMPILED_CODE_EXPORTS)
      string(APPEND exports "\n    ${symbol};")
    endforeach()
  endif()
  set(map "${CMAKE_CURRENT_BINARY_DIR}/${name}.exports.map")
  file(CONFIGURE OUTPUT "${map}" CONTENT
"/* The dynamic symbols of the vorlax module ${name}; everything else stays inside. */
{
  global:
    ${exports}
  local: *;
};
")

  if(NOT arg_PYTHON)
    _vorlax_link_module(${name} ${name} ".so" "${arg_OUTPUT_DIRECTORY}" "${map}" "${arg_SOURCES}" "" "${arg_LINK_LIBRARIES}"
                        "${arg_COMPILED_CODE_EXPORTS}")
    return()
  endif()

  set(links vorlax::runtime ${arg_LINK_LIBRARIES})
  _vorlax_python_flavour(FALSE release)
  set(suffix ".so")
  if(arg_EXTENSION_SUFFIX)
    set(suffix "${release_SUFFIX}")
  endif()
  set(weak "${CMAKE_CURRENT_BINARY_DIR}/lib${name}_weak.a")
  _vorlax_python_archive(${name}_objects "${weak}" "${arg_SOURCES}" "${release_INCLUDE_DIRS}" "${links}")
  add_custom_target(lib${name}_weak.a_weaken_target DEPENDS ${name}_objects_weaken)
  _vorlax_link_module(${name} ${name} "${suffix}" "${arg_OUTPUT_DIRECTORY}" "${map}" "" "${weak}" "${arg_LINK_LIBRARIES}"
                      "${arg_COMPILED_CODE_EXPORTS}")

  if(arg_PYTHON_DEBUG)
    _vorlax_python_flavour(TRUE debug)
    if(debug_FOUND)
      set(debug_weak "${CMAKE_CURRENT_BINARY_DIR}/lib${name}_pydebug_weak.a")
      _vorlax_python_archive(${name}_pydebug_objects "${debug_weak}" "${arg_SOURCES}" "${debug_INCLUDE_DIRS}" "${links}")
      add_custom_target(lib${name}_pydebug_weak.a_weaken_target DEPENDS ${name}_pydebug_objects_weaken)
      _vorlax_link_module(${name}_pydebug ${name} "${debug_SUFFIX}" "${arg_PYTHON_DEBUG}" "${map}" "" "${debug_weak}"
                          "${arg_LINK_LIBRARIES}" "${arg_COMPILED_CODE_EXPORTS}")
    else()
      message(STATUS "vorlax_add_module(${name}): no debug interpreter (python3.14d) found, no ${name}_pydebug")
    endif()
  endif()

  if(NOT arg_NO_STUBS)
    # The type stubs, written by a program linked from the same archive (VORLAX_PYTHON_FACE defines
    # the writer, vorlax_python_face_stub, hidden in the library).
    set(writer_main "${CMAKE_CURRENT_BINARY_DIR}/${name}_stub_writer.cpp")
    file(CONFIGURE OUTPUT "${writer_main}" CONTENT
"// Writes the type stubs of the vorlax module ${name} to the path given.
extern \"C\" int vorlax_python_face_stub(const char* path);
int main(int argc, char** argv) { return argc == 2 ? vorlax_python_face_stub(argv[1]) : 2; }
")
    add_executable(${name}_stub_writer "${writer_main}")
    add_dependencies(${name}_stub_writer lib${name}_weak.a_weaken_target)
    target_link_libraries(${name}_stub_writer PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${weak}>" vorlax::runtime
                          ${arg_LINK_LIBRARIES})
    set_property(TARGET ${name}_stub_writer APPEND PROPERTY LINK_DEPENDS "${weak}")
    get_target_property(folder ${name} LIBRARY_OUTPUT_DIRECTORY)
    if(NOT folder)
      set(folder "${CMAKE_CURRENT_BINARY_DIR}")
    endif()
    set(stub "${folder}/${name}.pyi")
    add_custom_command(OUTPUT "${stub}" COMMAND ${name}_stub_writer "${stub}"
                       DEPENDS ${name}_stub_writer COMMENT "Writing the type stubs ${name}.pyi" VERBATIM)
    add_custom_target(${name}_stubs ALL DEPENDS "${stub}")
  endif()
endfunction()
