# zelta_expand_sources(<out> <file or glob>...): the sources named, relative
# to the current folder: the plain names as given (a missing file is an error,
# not a dropped source), then the files the wildcards match, in name order
# (re-checked at build time).
function(zelta_expand_sources out)
  set(files)
  set(patterns)
  foreach(item IN LISTS ARGN)
    if(item MATCHES "[*?[]")
      cmake_path(ABSOLUTE_PATH item BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
      list(APPEND patterns ${item})
    else()
      list(APPEND files ${item})
    endif()
  endforeach()
  if(patterns)
    file(GLOB matched CONFIGURE_DEPENDS ${patterns})
    list(APPEND files ${matched})
  endif()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# zelta_platform_library(<target> SOURCES <file or glob>...
#                        [INCLUDE <dir>] [PUBLIC <dependency>...] [PRIVATE <dependency>...]
#                        [TESTS <file or glob>... [TEST_NAME <name>] [TEST_LIBS <target>...]])
# The shared library <target> of a platform folder: built from SOURCES, with
# INCLUDE (default: the folder's include/) as its public include directory,
# linked to the PUBLIC and PRIVATE dependencies. TESTS adds the GoogleTest
# program <target>_test, or TEST_NAME, (zelta_add_gtest) from the matching
# sources, linked to the library and TEST_LIBS; none when nothing matches.
function(zelta_platform_library target)
  cmake_parse_arguments(L "" "INCLUDE;TEST_NAME" "SOURCES;PUBLIC;PRIVATE;TESTS;TEST_LIBS" ${ARGN})
  if(NOT L_INCLUDE)
    set(L_INCLUDE include)
  endif()
  if(NOT L_TEST_NAME)
    set(L_TEST_NAME ${target}_test)
  endif()
  cmake_path(ABSOLUTE_PATH L_INCLUDE BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  zelta_expand_sources(sources ${L_SOURCES})
  add_library(${target} SHARED ${sources})
  target_include_directories(${target} PUBLIC ${L_INCLUDE})
  target_link_libraries(${target} PUBLIC ${L_PUBLIC} PRIVATE ${L_PRIVATE})
  if(L_TESTS)
    zelta_add_gtest(${L_TEST_NAME} SOURCES ${L_TESTS} LIBS ${target} ${L_TEST_LIBS})
  endif()
endfunction()

# zelta_add_subfolders(): every sub-folder of the current folder that has a
# CMakeLists.txt, in name order.
function(zelta_add_subfolders)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
