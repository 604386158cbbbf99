# zelta_bindgen_library(TARGET <target> LIBRARY <name> [SCHEMA <dir>]
#                       [DEPENDS <type library target>...]
#                       [TESTS <glob>... [TEST_NAME <name>] [TEST_LIBS <target>...]])
# Generates the type library <name> from the schema files in <dir> (default
# schema/) into the build tree and builds it as the shared library <target>.
# DEPENDS names the type libraries whose types it uses: their schema
# directories are read too and the library links them. Generated code depends
# on the schema files and on the generator itself. TESTS adds one GoogleTest
# program (<name>_types_test unless TEST_NAME says otherwise) from the matching
# sources, with ZELTA_TYPES_DESCRIPTION set to the library's description file.
# The library's WSDL and XSD files go to <build dir>/wsdl/<name>/ (target <target>-wsdl).
set(ZELTA_BINDGEN_DIR ${CMAKE_CURRENT_LIST_DIR} CACHE INTERNAL "bindings generator")

# The schema directories a generated library reads: its own, those of the
# libraries it depends on, then theirs.
function(_zelta_bindgen_schema_dirs out own)
  set(dirs ${own})
  set(indirect)
  foreach(dep ${ARGN})
    get_target_property(dep_dirs ${dep} ZELTA_SCHEMA_DIRS)
    if(NOT dep_dirs)
      message(FATAL_ERROR "${dep} is not a generated type library (or is declared later)")
    endif()
    list(POP_FRONT dep_dirs dep_own)
    list(APPEND dirs ${dep_own})
    list(APPEND indirect ${dep_dirs})
  endforeach()
  list(APPEND dirs ${indirect})
  list(REMOVE_DUPLICATES dirs)
  set(${out} ${dirs} PARENT_SCOPE)
endfunction()

function(zelta_bindgen_library)
  cmake_parse_arguments(B "" "TARGET;LIBRARY;SCHEMA;TEST_NAME" "DEPENDS;TESTS;TEST_LIBS" ${ARGN})
  if(NOT B_SCHEMA)
    set(B_SCHEMA schema)
  endif()
  get_filename_component(B_SCHEMA ${B_SCHEMA} ABSOLUTE)
  _zelta_bindgen_schema_dirs(schema_dirs ${B_SCHEMA} ${B_DEPENDS})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/generated)
  set(schema_args)
  set(schema_files)
  foreach(dir ${schema_dirs})
    list(APPEND schema_args --schema ${dir})
    file(GLOB files CONFIGURE_DEPENDS ${dir}/*.schema)
    list(APPEND schema_files ${files})
  endforeach()
  file(GLOB generator ${ZELTA_BINDGEN_DIR}/bindgen.py ${ZELTA_BINDGEN_DIR}/bindgen/*.py)
  execute_process(
    COMMAND ${Python3_EXECUTABLE} ${ZELTA_BINDGEN_DIR}/bindgen.py ${schema_args} --emit ${B_LIBRARY} --list
    RESULT_VARIABLE rc OUTPUT_VARIABLE listed ERROR_VARIABLE err OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "Schema of ${B_LIBRARY}: ${err}")
  endif()
  set(outputs)
  set(sources)
  foreach(rel ${listed})
    list(APPEND outputs ${out}/${rel})
    if(rel MATCHES "\\.cpp$")
      list(APPEND sources ${out}/${rel})
    endif()
  endforeach()
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${Python3_EXECUTABLE} ${ZELTA_BINDGEN_DIR}/bindgen.py ${schema_args} --emit ${B_LIBRARY} --out ${out}
    DEPENDS ${schema_files} ${generator}
    COMMENT "Generating type library ${B_LIBRARY}"
    VERBATIM)
  # WSDL and XSD of the library's namespace: <build>/wsdl/<name>/
  set(wsdl_dir ${CMAKE_BINARY_DIR}/wsdl/${B_LIBRARY})
  add_custom_command(
    OUTPUT ${wsdl_dir}/${B_LIBRARY}.wsdl ${wsdl_dir}/${B_LIBRARY}-types.xsd
    COMMAND ${Python3_EXECUTABLE} ${ZELTA_BINDGEN_DIR}/bindgen.py ${schema_args} --emit ${B_LIBRARY} --wsdl ${wsdl_dir}
    DEPENDS ${schema_files} ${generator}
    COMMENT "Generating WSDL of ${B_LIBRARY}"
    VERBATIM)
  add_custom_target(${B_TARGET}-wsdl ALL DEPENDS ${wsdl_dir}/${B_LIBRARY}.wsdl)
  add_library(${B_TARGET} SHARED ${sources})
  target_include_directories(${B_TARGET} PUBLIC ${out}/include)
  target_link_libraries(${B_TARGET} PUBLIC ovrel ${B_DEPENDS})
  # inline template code stays inside the library: fewer symbols to bind at load
  set_target_properties(${B_TARGET} PROPERTIES VISIBILITY_INLINES_HIDDEN ON)
  set(description ${out}/${B_LIBRARY}-description.json)
  set_target_properties(${B_TARGET} PROPERTIES
    ZELTA_DESCRIPTION ${description}
    ZELTA_SCHEMA_DIRS "${schema_dirs}")
  set_property(GLOBAL APPEND PROPERTY ZELTA_TYPE_LIBRARIES ${B_TARGET})

  if(B_TESTS AND ZELTA_BUILD_TESTS)
    file(GLOB tests CONFIGURE_DEPENDS ${B_TESTS})
    if(NOT B_TEST_NAME)
      set(B_TEST_NAME ${B_LIBRARY}_types_test)
    endif()
    if(tests)
      zelta_add_gtest(${B_TEST_NAME} SOURCES ${tests} LIBS ${B_TARGET} bindings-test-support ${B_TEST_LIBS})
      target_compile_definitions(${B_TEST_NAME} PRIVATE ZELTA_TYPES_DESCRIPTION="${description}")
    endif()
  endif()
endfunction()

# zelta_bindgen_conformance_test(<source>): the test that walks every library
# made by zelta_bindgen_library, created once all directories have been read.
function(zelta_bindgen_conformance_test source)
  if(NOT ZELTA_BUILD_TESTS)
    return()
  endif()
  get_filename_component(source ${source} ABSOLUTE)
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY \"${CMAKE_SOURCE_DIR}\" CALL _zelta_bindgen_add_conformance_test \"${source}\")")
endfunction()

function(_zelta_bindgen_add_conformance_test source)
  get_property(libs GLOBAL PROPERTY ZELTA_TYPE_LIBRARIES)
  if(NOT libs)
    return()
  endif()
  set(descriptions)
  foreach(lib ${libs})
    list(APPEND descriptions $<TARGET_PROPERTY:${lib},ZELTA_DESCRIPTION>)
  endforeach()
  list(JOIN descriptions "\\;" joined)
  zelta_add_gtest(bindings_conformance_test SOURCES ${source} LIBS ${libs})
  # the test names no symbol of the libraries; load them anyway
  target_link_options(bindings_conformance_test PRIVATE "LINKER:--no-as-needed")
  target_compile_definitions(bindings_conformance_test PRIVATE "ZELTA_DESCRIPTIONS=\"${joined}\"")
endfunction()

# zelta_bindgen_message_catalog(<output file>): the message catalog of every
# library's faults (bindgen --catalog), made once all directories have been
# read; target message-catalogs.
function(zelta_bindgen_message_catalog output)
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY \"${CMAKE_SOURCE_DIR}\" CALL _zelta_bindgen_add_message_catalog \"${output}\")")
endfunction()

function(_zelta_bindgen_add_message_catalog output)
  get_property(libs GLOBAL PROPERTY ZELTA_TYPE_LIBRARIES)
  set(dirs)
  foreach(lib ${libs})
    get_target_property(lib_dirs ${lib} ZELTA_SCHEMA_DIRS)
    list(APPEND dirs ${lib_dirs})
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  set(schema_args)
  set(schema_files)
  foreach(dir ${dirs})
    list(APPEND schema_args --schema ${dir})
    file(GLOB files CONFIGURE_DEPENDS ${dir}/*.schema)
    list(APPEND schema_files ${files})
  endforeach()
  file(GLOB generator ${ZELTA_BINDGEN_DIR}/bindgen.py ${ZELTA_BINDGEN_DIR}/bindgen/*.py)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${Python3_EXECUTABLE} ${ZELTA_BINDGEN_DIR}/bindgen.py ${schema_args} --catalog ${output}
    DEPENDS ${schema_files} ${generator}
    COMMENT "Generating the fault message catalog"
    VERBATIM)
  add_custom_target(message-catalogs ALL DEPENDS ${output})
endfunction()
