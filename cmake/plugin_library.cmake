# vorlax_plugin_library(<name> <dir>): one deliverable shared library.
#
# <dir>/native/*.cpp are the VM plug-in sources, <dir>/python/*.cpp the CPython module sources
# (built into a weakened archive), <dir>/<name>.map the linker version script naming the exports.
# The library links the whole runtime, binds to its own definitions (-Bsymbolic, so two libraries in
# one process never share state), carries CPython's extension suffix, and is checked after linking:
# no strong undefined CPython symbol, and no dynamic export beyond the version script's list.
#
# When the debug interpreter is installed, a second copy <name>_pydebug is linked into
# build/lib-pydebug with the debug extension suffix: the same native objects and runtime, with the
# CPython code compiled against the debug headers. The leak checks import that copy.
function(vorlax_plugin_library name dir)
  file(GLOB native_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/native/*.cpp)
  file(GLOB python_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/python/*.cpp)

  # Include trees: the native face sees <module>/native, the Python face <module>/python and the
  # CPython glue; both see the headers directly in <dir> (the texts the two faces share).
  string(REGEX REPLACE "^src/" "" module_dir "${dir}")
  file(GLOB shared_headers RELATIVE "${CMAKE_SOURCE_DIR}/src" CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.h)
  add_library(${name}_native OBJECT ${native_sources})
  vorlax_include_tree(${name}_native PUBLIC ${name}_native ${module_dir}/native ${shared_headers})
  target_link_libraries(${name}_native PUBLIC vorlax_runtime)
  if(python_sources)
    add_library(${name}_python_headers INTERFACE)
    vorlax_include_tree(${name}_python_headers INTERFACE ${name}_python ${module_dir}/python ${shared_headers})
    target_link_libraries(${name}_python_headers INTERFACE vorlax_python_headers)
    vorlax_python_archive(${name}_python SOURCES ${python_sources} LINK ${name}_python_headers)
  endif()
  _vorlax_link_plugin(${name} ${name} ${dir} vorlax_python_glue "${VORLAX_PYTHON_EXT_SUFFIX}" lib)
  if(SKBUILD)
    # In a wheel the module sits at the top of site-packages, so `import <name>` finds it.
    install(TARGETS ${name} LIBRARY DESTINATION . COMPONENT python)
  else()
    # The plug-in folder: hosts load the plug-ins from there, and CPython imports them with the
    # folder on PYTHONPATH.
    install(TARGETS ${name} LIBRARY DESTINATION ${VORLAX_PLUGIN_INSTALL_DIR})
  endif()

  if(VORLAX_PYTHON_DEBUG)
    if(python_sources)
      vorlax_python_archive(${name}_pydebug_python DEBUG SOURCES ${python_sources} LINK ${name}_python_headers)
    endif()
    _vorlax_link_plugin(${name}_pydebug ${name} ${dir} vorlax_python_glue_pydebug
                        "${VORLAX_PYTHON_DEBUG_EXT_SUFFIX}" lib-pydebug)
  endif()
endfunction()

# Links the shared library <target> (file name <name><suffix> in build/<out_dir>) from the native
# objects of <name>, the runtime, the CPython archive <target>_python (when there is one) and <glue>.
function(_vorlax_link_plugin target name dir glue suffix out_dir)
  set(map "${CMAKE_SOURCE_DIR}/${dir}/${name}.map")
  add_library(${target} SHARED $<TARGET_OBJECTS:${name}_native>)
  target_link_libraries(${target} PRIVATE $<LINK_LIBRARY:WHOLE_ARCHIVE,vorlax_runtime>)
  if(TARGET ${target}_python)
    target_link_libraries(${target} PRIVATE ${target}_python)
    get_property(weak TARGET ${target}_python PROPERTY VORLAX_WEAK_ARCHIVE)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${weak}")
  endif()
  target_link_libraries(${target} PRIVATE ${glue})
  get_property(glue_archive TARGET ${glue} PROPERTY VORLAX_WEAK_ARCHIVE)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${glue_archive}" "${map}")
  target_link_options(${target} PRIVATE "-Wl,--version-script=${map}" -Wl,-Bsymbolic -Wl,-z,now)
  # Every reference must be resolved at link time (the weak CPython ones may stay open), so a
  # declared function whose body one face lacks fails to link rather than to load. The sanitizer
  # builds leave their runtimes' symbols to the executable, so they link without the check.
  if(NOT VORLAX_SANITIZE AND NOT VORLAX_TSAN)
    target_link_options(${target} PRIVATE -Wl,-z,defs)
  endif()
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${name} PREFIX "" SUFFIX "${suffix}"
    LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/${out_dir}")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DLIB=$<TARGET_FILE:${target}> -DMAP=${map}
            -P "${CMAKE_SOURCE_DIR}/cmake/check_exports.cmake"
    VERBATIM)
endfunction()
