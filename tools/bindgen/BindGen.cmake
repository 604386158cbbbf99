# zelta_bindgen_library(TARGET <target> LIBRARY <name> SCHEMA <dir>
#                       [DEP_SCHEMAS <dir>...] [LINK <target>...])
# Generates the type library <name> from the schema files in <dir> (the
# dependency libraries' schema directories are read too, for their types) into
# the build tree and builds it as the shared library <target>. Generated code
# depends on the schema files and on the generator itself.
set(ZELTA_BINDGEN_DIR ${CMAKE_CURRENT_LIST_DIR} CACHE INTERNAL "bindings generator")

function(zelta_bindgen_library)
  cmake_parse_arguments(B "" "TARGET;LIBRARY;SCHEMA" "DEP_SCHEMAS;LINK" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/generated)
  set(schema_args)
  set(schema_files)
  foreach(dir ${B_SCHEMA} ${B_DEP_SCHEMAS})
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
  add_library(${B_TARGET} SHARED ${sources})
  target_include_directories(${B_TARGET} PUBLIC ${out}/include)
  target_link_libraries(${B_TARGET} PUBLIC ovrel ${B_LINK})
  # inline template code stays inside the library: fewer symbols to bind at load
  target_compile_options(${B_TARGET} PRIVATE -fvisibility-inlines-hidden)
  set_target_properties(${B_TARGET} PROPERTIES
    ZELTA_DESCRIPTION ${out}/${B_LIBRARY}-description.json)
  set_property(GLOBAL APPEND PROPERTY ZELTA_TYPE_LIBRARIES ${B_TARGET})
endfunction()

# The conformance test walks every library made by zelta_bindgen_library;
# it is created once all directories have been read.
function(zelta_bindgen_conformance_test source)
  get_property(libs GLOBAL PROPERTY ZELTA_TYPE_LIBRARIES)
  if(NOT libs OR NOT ZELTA_BUILD_TESTS)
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
