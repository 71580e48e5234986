# kry_glob_sources(VAR DIR...): every .cpp under the folders, except files named main.cpp.
function(kry_glob_sources var)
  set(all)
  foreach(dir ${ARGN})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
    list(APPEND all ${found})
  endforeach()
  list(FILTER all EXCLUDE REGEX "/main\\.cpp$")
  set(${var} ${all} PARENT_SCOPE)
endfunction()

# kry_library(NAME DIRS dir... [EXCLUDE regex]): a static library of every source under the folders.
# A library with no sources yet still exists, so that others can link it.
function(kry_library name)
  cmake_parse_arguments(ARG "" "EXCLUDE" "DIRS" ${ARGN})
  kry_glob_sources(srcs ${ARG_DIRS})
  if(ARG_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()
  if(NOT srcs)
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${stub} "// ${name} has no sources yet\n")
    set(srcs ${stub})
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name} PUBLIC
    KRY_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KRY_BINARY_DIR="${PROJECT_BINARY_DIR}")
endfunction()
