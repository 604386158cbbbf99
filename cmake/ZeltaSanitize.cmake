# Sanitizer builds (scripts/sanitize.sh): ZELTA_SANITIZE=address builds the
# whole tree with AddressSanitizer and UndefinedBehaviorSanitizer,
# ZELTA_SANITIZE=thread with ThreadSanitizer. Tests see the choice in
# ZELTA_SANITIZE.
set(ZELTA_SANITIZE "" CACHE STRING "Sanitizer build: empty, address (with undefined) or thread")
set_property(CACHE ZELTA_SANITIZE PROPERTY STRINGS "" address thread)
if(ZELTA_SANITIZE STREQUAL "address")
  set(ZELTA_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined)
elseif(ZELTA_SANITIZE STREQUAL "thread")
  set(ZELTA_SANITIZE_FLAGS -fsanitize=thread)
  # Boost.Asio's fenced block uses std::atomic_thread_fence, which TSan does
  # not model; GCC warns about it in every translation unit using Asio.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-tsan)
  endif()
elseif(NOT ZELTA_SANITIZE STREQUAL "")
  message(FATAL_ERROR "ZELTA_SANITIZE must be empty, address or thread")
endif()
if(ZELTA_SANITIZE_FLAGS)
  if(ZELTA_FUZZ)
    message(FATAL_ERROR "ZELTA_FUZZ carries its own sanitizers; leave ZELTA_SANITIZE empty")
  endif()
  add_compile_options(${ZELTA_SANITIZE_FLAGS} -fno-omit-frame-pointer)
  add_link_options(${ZELTA_SANITIZE_FLAGS})
endif()
