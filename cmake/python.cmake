# CPython 3.14: headers, extension suffix, and archives whose CPython references are weak.
#
# The libraries must also load into a process without libpython (the VM), and must not link
# libpython themselves. So every CPython symbol they refer to is made a weak undefined reference:
# code that talks to CPython is compiled into a static archive against the real headers, and the
# archive's undefined Py*/_Py* symbols are then weakened with objcopy (cmake/weaken_python.cmake).
#
# Besides the release interpreter, the CPython code is also built for the debug interpreter
# python3.14d (its own headers and extension suffix): reference-leak checks run there, because only
# a debug interpreter counts references (sys.gettotalrefcount). That flavour is skipped when the
# debug headers are not installed.

set(VORLAX_PYTHON_EXE "${VORLAX_PYTHON_PREFIX}/bin/python3.14")
set(VORLAX_PYTHON_INCLUDE_DIRS
    "${VORLAX_PYTHON_PREFIX}/include/python3.14"
    "${VORLAX_PYTHON_PREFIX}/include")
if(NOT EXISTS "${VORLAX_PYTHON_PREFIX}/include/python3.14/Python.h")
  message(FATAL_ERROR "CPython 3.14 headers not found under ${VORLAX_PYTHON_PREFIX}; run scripts/setup.sh")
endif()
set(VORLAX_PYTHON_EXT_SUFFIX ".cpython-314-x86_64-linux-gnu.so")

set(VORLAX_PYTHON_DEBUG_EXE "${VORLAX_PYTHON_PREFIX}/bin/python3.14d")
set(VORLAX_PYTHON_DEBUG_INCLUDE_DIRS
    "${VORLAX_PYTHON_PREFIX}/include/python3.14d"
    "${VORLAX_PYTHON_PREFIX}/include")
set(VORLAX_PYTHON_DEBUG_EXT_SUFFIX ".cpython-314d-x86_64-linux-gnu.so")
if(EXISTS "${VORLAX_PYTHON_PREFIX}/include/python3.14d/Python.h" AND EXISTS "${VORLAX_PYTHON_DEBUG_EXE}")
  set(VORLAX_PYTHON_DEBUG ON)
else()
  set(VORLAX_PYTHON_DEBUG OFF)
  message(STATUS "python3.14d not found under ${VORLAX_PYTHON_PREFIX}: no debug-interpreter builds or leak checks")
endif()

# vorlax_python_archive(<name> [DEBUG] SOURCES <sources>... [LINK <targets>...]): <name> is an
# INTERFACE target that links the weakened archive (whole, so the module entry points are kept)
# built from the sources against the release headers, or against the debug interpreter's headers
# with DEBUG. The sources see the runtime and the include trees of the LINK targets.
function(vorlax_python_archive name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "DEBUG" "" "SOURCES;LINK")
  if(arg_DEBUG)
    set(include_dirs ${VORLAX_PYTHON_DEBUG_INCLUDE_DIRS})
  else()
    set(include_dirs ${VORLAX_PYTHON_INCLUDE_DIRS})
  endif()
  add_library(${name}_objects STATIC ${arg_SOURCES})
  target_include_directories(${name}_objects PUBLIC ${include_dirs})
  target_link_libraries(${name}_objects PUBLIC vorlax_runtime ${arg_LINK})
  set(weak "${CMAKE_CURRENT_BINARY_DIR}/lib${name}_weak.a")
  add_custom_command(OUTPUT "${weak}"
    COMMAND ${CMAKE_COMMAND} -DIN=$<TARGET_FILE:${name}_objects> -DOUT=${weak}
            -P "${CMAKE_SOURCE_DIR}/cmake/weaken_python.cmake"
    DEPENDS ${name}_objects "${CMAKE_SOURCE_DIR}/cmake/weaken_python.cmake"
    COMMENT "Weakening the CPython references of ${name}")
  add_custom_target(${name}_weaken DEPENDS "${weak}")
  add_library(${name} INTERFACE)
  target_link_libraries(${name} INTERFACE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${weak}>")
  target_include_directories(${name} INTERFACE ${include_dirs})
  add_dependencies(${name} ${name}_weaken)
  set_property(TARGET ${name} PROPERTY VORLAX_WEAK_ARCHIVE "${weak}")
endfunction()
