# libFuzzer targets, built only in a clang build with -DZELTA_FUZZ=ON
# (scripts/fuzz.sh). The whole build then carries AddressSanitizer and
# UndefinedBehaviorSanitizer.
option(ZELTA_FUZZ "Build the libFuzzer targets (clang only)" OFF)
if(ZELTA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ZELTA_FUZZ needs clang (CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fsanitize=fuzzer-no-link -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# zelta_add_fuzzer(NAME SOURCES... LIBS...): NAME is run by scripts/fuzz.sh.
function(zelta_add_fuzzer name)
  if(NOT ZELTA_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY ZELTA_FUZZERS ${name})
  add_dependencies(zelta_fuzzers ${name})
endfunction()
if(ZELTA_FUZZ AND NOT TARGET zelta_fuzzers)
  add_custom_target(zelta_fuzzers)
endif()
