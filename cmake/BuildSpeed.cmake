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
