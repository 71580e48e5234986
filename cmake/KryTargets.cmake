# kry_library(NAME DIR dirs... [RECURSE] [LINK targets...] [ROOTS folders...]): a static library of the
# sources directly in the DIR folders (with RECURSE, also their sub-folders). Sub-folders are normally libraries of their own, so that
# work in one folder never breaks the build of another. The test programs of tests/<path> link the
# library named after <path> (slashes become underscores), or the nearest parent's.
# A library with no sources yet still exists, so that others can link it.
# Include roots: without ROOTS, the library and its users include from the project root. With ROOTS
# (top-level folders such as app or platform), the library and its users see only those folders
# (through kry_include_root), plus what the libraries it links expose: so a screen library that
# links only the SDK's facade target cannot reach an internal SDK header.
function(kry_library name)
  cmake_parse_arguments(ARG "RECURSE" "" "DIR;LINK;ROOTS" ${ARGN})
  set(srcs)
  foreach(dir ${ARG_DIR})
    if(ARG_RECURSE)
      file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
    else()
      file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
    endif()
    list(APPEND srcs ${found})
  endforeach()
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  if(NOT srcs)
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${stub} "// ${name} has no sources yet\n")
    set(srcs ${stub})
  endif()
  add_library(${name} STATIC ${srcs})
  if(ARG_ROOTS)
    foreach(folder ${ARG_ROOTS})
      kry_include_root(root ${folder})
      target_include_directories(${name} PUBLIC ${root})
    endforeach()
  else()
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  endif()
  target_compile_definitions(${name} PUBLIC
    KRY_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KRY_BINARY_DIR="${PROJECT_BINARY_DIR}")
  target_link_libraries(${name} PUBLIC ${ARG_LINK} Threads::Threads)
endfunction()

# kry_include_root(VAR folder): an include root that holds only the project's top-level folder (a
# link to it), so that `#include "folder/..."` works and nothing else of the project is reachable.
function(kry_include_root var folder)
  set(root ${PROJECT_BINARY_DIR}/include_roots/${folder})
  if(NOT IS_SYMLINK ${root}/${folder})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  set(${var} ${root} PARENT_SCOPE)
endfunction()

# kry_staged_headers(VAR name headers...): an include root named name that holds only the given
# headers (paths relative to the project root, each a link to the real file).
function(kry_staged_headers var name)
  set(root ${PROJECT_BINARY_DIR}/include_roots/${name})
  file(REMOVE_RECURSE ${root})
  foreach(h ${ARGN})
    get_filename_component(dir ${root}/${h} DIRECTORY)
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${h} ${root}/${h} SYMBOLIC)
  endforeach()
  set(${var} ${root} PARENT_SCOPE)
endfunction()

# kry_narrow_users(target folders...): users of target (already made by kry_library without ROOTS)
# see only the given top-level folders instead of the whole project root; the target's own sources
# keep theirs.
function(kry_narrow_users target)
  set(roots)
  foreach(folder ${ARGN})
    kry_include_root(root ${folder})
    list(APPEND roots ${root})
  endforeach()
  set_property(TARGET ${target} PROPERTY INTERFACE_INCLUDE_DIRECTORIES ${roots})
endfunction()
