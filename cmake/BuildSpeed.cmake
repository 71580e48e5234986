# Build speed. The linker: the test programs, the benchmarks and the tools each link the sanitizer
# runtime and most of the libraries with their debug information, and GNU ld's time on them is a
# good part of a build. lld links the same programs in about a third of that, gold in about two
# thirds. KRY_LINKER chooses: auto (lld when the compiler can use it, else gold, else the
# compiler's own), lld, gold, or default (the compiler's own). Neither is required.
include(CheckLinkerFlag)
set(KRY_LINKER auto CACHE STRING "Linker: auto, lld, gold or default")
set_property(CACHE KRY_LINKER PROPERTY STRINGS auto lld gold default)
set(kry_linker_used default)
if(KRY_LINKER STREQUAL "auto")
  foreach(candidate lld gold)
    check_linker_flag(CXX -fuse-ld=${candidate} KRY_HAVE_LD_${candidate})
    if(KRY_HAVE_LD_${candidate})
      set(kry_linker_used ${candidate})
      break()
    endif()
  endforeach()
elseif(KRY_LINKER MATCHES "^(lld|gold)$")
  set(kry_linker_used ${KRY_LINKER})
elseif(NOT KRY_LINKER STREQUAL "default")
  message(FATAL_ERROR "KRY_LINKER is auto, lld, gold or default, not ${KRY_LINKER}")
endif()
if(NOT kry_linker_used STREQUAL "default")
  add_link_options(-fuse-ld=${kry_linker_used})
endif()
message(STATUS "Linker: ${kry_linker_used}")

# Batches: the sources of a library (kry_library) are compiled together, KRY_UNITY_BATCH at a time
# (CMake's unity build): the headers they share (the UI toolkit, the facade, nlohmann-json, SDL) are
# parsed and their inline code generated once per batch instead of once per file, which is most of
# a file's compile. cmake/unity_compile compiles a batch whose files do not go together file by file
# instead, with a note naming the clash (renaming the helper lets them share again); any other
# compile runs as it is. The test programs have batches of their own (tests/CMakeLists.txt).
# A build for installing (KRY_PACKAGE) compiles file by file for now: its optimiser sees more at once
# in a batch, and its warnings there are not checked yet.
if(KRY_PACKAGE)
  set(kry_unity_default OFF)
else()
  set(kry_unity_default ON)
endif()
option(KRY_UNITY_LIBS "Compile the sources of each library together in batches" ${kry_unity_default})
set(KRY_UNITY_BATCH 8 CACHE STRING "Library sources compiled together in one batch")
set(kry_unity_launcher ${PROJECT_SOURCE_DIR}/cmake/unity_compile ${CMAKE_CXX_COMPILER_LAUNCHER})
# kry_unity(target): the target's sources compiled in batches (when KRY_UNITY_LIBS is on).
function(kry_unity target)
  if(KRY_UNITY_LIBS)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KRY_UNITY_BATCH}
                                               CXX_COMPILER_LAUNCHER "${kry_unity_launcher}")
    # A class of a file's anonymous namespace is fine in the file's own unit; batched, the file is
    # an included one, for which the compiler warns as if it were a header.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()
