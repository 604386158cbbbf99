# ZELTA_OPTIMIZE_TESTS=OFF compiles the test programs' own sources without
# optimisation (about half the compile time; CI uses it). The libraries they
# test keep the build type's flags.
option(ZELTA_OPTIMIZE_TESTS "Compile the test programs' own sources with the build type's optimisation" ON)

# zelta_add_gtest(NAME SOURCES... LIBS...): one GoogleTest program registered with ctest.
# SOURCES are files or globs (zelta_expand_sources); globs that match nothing
# make no program. A parameterised test's ctest name is its GoogleTest name
# (the suite's name generator decides it), never the printed parameter value.
function(zelta_add_gtest name)
  if(NOT ZELTA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  zelta_expand_sources(sources ${T_SOURCES})
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  if(NOT ZELTA_OPTIMIZE_TESTS)
    target_compile_options(${name} PRIVATE -O0)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES TIMEOUT 120)
endfunction()
include(GoogleTest)

# zelta_add_python_test(NAME MODULE <module> [DIRECTORY <dir>] [ENVIRONMENT <VAR=value>...]):
# the unittest module <module> of the folder <dir> (default: the current
# folder), run there by ctest.
function(zelta_add_python_test name)
  if(NOT ZELTA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(P "" "MODULE;DIRECTORY" "ENVIRONMENT" ${ARGN})
  if(P_DIRECTORY)
    cmake_path(ABSOLUTE_PATH P_DIRECTORY BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  else()
    set(P_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  add_test(NAME ${name} COMMAND ${Python3_EXECUTABLE} -m unittest -v ${P_MODULE}
           WORKING_DIRECTORY ${P_DIRECTORY})
  set_tests_properties(${name} PROPERTIES TIMEOUT 300 ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1;${P_ENVIRONMENT}")
endfunction()
