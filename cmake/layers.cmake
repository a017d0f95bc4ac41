# Include trees: how a layer's headers are made visible to that layer and to the targets that link
# it, and to no one else.
#
# The sources spell their includes from the src folder ("runtime/object/heap.h", "host/lib/values.h"),
# but src itself is on no include path: it would let every file include every other. Instead each
# layer gets a folder build/layers/<tree> holding symbolic links to its own folders of src, under
# the same relative names (build/layers/object/runtime/object -> src/runtime/object), and that folder
# is the layer's include directory. A target sees the trees of the layers it links and nothing more,
# so an include of a layer above fails to compile ("No such file or directory").

# The trees are made again at every configure, so a folder dropped from a layer leaves no stale link.
file(REMOVE_RECURSE "${CMAKE_BINARY_DIR}/layers")

# vorlax_include_tree(<target> <scope> <tree> <path>...): makes build/layers/<tree> with a link to
# src/<path> for each <path> (a folder or a single header) and gives it to <target> as an include
# directory with <scope> (PUBLIC, PRIVATE or INTERFACE).
function(vorlax_include_tree target scope tree)
  set(root "${CMAKE_BINARY_DIR}/layers/${tree}")
  foreach(path IN LISTS ARGN)
    if(NOT EXISTS "${CMAKE_SOURCE_DIR}/src/${path}")
      message(FATAL_ERROR "include tree ${tree}: src/${path} does not exist")
    endif()
    get_filename_component(parent "${root}/${path}" DIRECTORY)
    file(MAKE_DIRECTORY "${parent}")
    file(CREATE_LINK "${CMAKE_SOURCE_DIR}/src/${path}" "${root}/${path}" SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} "$<BUILD_INTERFACE:${root}>")
endfunction()
