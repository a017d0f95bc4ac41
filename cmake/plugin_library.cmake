# vorlax_plugin_library(<name> <dir>): one deliverable shared library.
#
# <dir>/native/*.cpp are the VM plug-in sources, <dir>/python/*.cpp the CPython module sources
# (built into a weakened archive), <dir>/<name>.map the linker version script naming the exports.
# The library links the whole runtime, binds to its own definitions (-Bsymbolic, so two libraries in
# one process never share state), carries CPython's extension suffix, and is checked after linking:
# no strong undefined CPython symbol, and no dynamic export beyond the version script's list.
function(vorlax_plugin_library name dir)
  file(GLOB native_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/native/*.cpp)
  file(GLOB python_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/python/*.cpp)
  set(map "${CMAKE_SOURCE_DIR}/${dir}/${name}.map")

  add_library(${name} SHARED ${native_sources})
  target_link_libraries(${name} PRIVATE $<LINK_LIBRARY:WHOLE_ARCHIVE,vorlax_runtime>)
  if(python_sources)
    vorlax_python_archive(${name}_python ${python_sources})
    target_link_libraries(${name} PRIVATE ${name}_python)
    get_property(weak TARGET ${name}_python PROPERTY VORLAX_WEAK_ARCHIVE)
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS "${weak}")
  endif()
  target_link_libraries(${name} PRIVATE vorlax_python_glue)
  get_property(glue TARGET vorlax_python_glue PROPERTY VORLAX_WEAK_ARCHIVE)
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS "${glue}" "${map}")
  target_link_options(${name} PRIVATE "-Wl,--version-script=${map}" -Wl,-Bsymbolic -Wl,-z,now)
  set_target_properties(${name} PROPERTIES
    PREFIX "" SUFFIX "${VORLAX_PYTHON_EXT_SUFFIX}"
    LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/lib")
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DLIB=$<TARGET_FILE:${name}> -DMAP=${map}
            -P "${CMAKE_SOURCE_DIR}/cmake/check_exports.cmake"
    VERBATIM)
  install(TARGETS ${name} LIBRARY DESTINATION lib)
endfunction()
