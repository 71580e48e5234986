# kry_library(NAME DIR dir [RECURSE] [LINK targets...]): a static library of the sources directly in
# DIR (with RECURSE, also its sub-folders). Sub-folders are normally libraries of their own, so that
# work in one folder never breaks the build of another. The test programs of tests/<path> link the
# library named after <path> (slashes become underscores), or the nearest parent's.
# A library with no sources yet still exists, so that others can link it.
function(kry_library name)
  cmake_parse_arguments(ARG "RECURSE" "DIR" "LINK" ${ARGN})
  if(ARG_RECURSE)
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp ${ARG_DIR}/*.c)
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp ${ARG_DIR}/*.c)
  endif()
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  if(NOT srcs)
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${stub} "// ${name} has no sources yet\n")
    set(srcs ${stub})
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name} PUBLIC
    KRY_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KRY_BINARY_DIR="${PROJECT_BINARY_DIR}")
  target_link_libraries(${name} PUBLIC ${ARG_LINK} Threads::Threads)
endfunction()
