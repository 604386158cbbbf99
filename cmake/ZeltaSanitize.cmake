# Sanitizer builds (scripts/sanitize.sh): ZELTA_SANITIZE=address builds the
# whole tree with AddressSanitizer and UndefinedBehaviorSanitizer,
# ZELTA_SANITIZE=thread with ThreadSanitizer. Tests see the choice in
# ZELTA_SANITIZE.
include(CheckCXXCompilerFlag)

set(ZELTA_SANITIZE "" CACHE STRING "Sanitizer build: empty, address (with undefined) or thread")
set_property(CACHE ZELTA_SANITIZE PROPERTY STRINGS "" address thread)
if(ZELTA_SANITIZE STREQUAL "address")
  set(ZELTA_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined)
elseif(ZELTA_SANITIZE STREQUAL "thread")
  set(ZELTA_SANITIZE_FLAGS -fsanitize=thread)
  # Boost.Asio's fenced block uses std::atomic_thread_fence, which TSan does
  # not model (the mutexes around it order the handlers); GCC 12 and later
  # warn about it in every translation unit using Asio. Only compilers that
  # know the warning get the option.
  check_cxx_compiler_flag(-Wtsan ZELTA_HAS_WTSAN)
  if(ZELTA_HAS_WTSAN)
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
  # GCC's sanitizer instrumentation makes -Wmaybe-uninitialized report values
  # in Boost.Optional and std::regex that the plain build proves set; with
  # -Werror those false reports would stop the build. They stay warnings.
  check_cxx_compiler_flag(-Wmaybe-uninitialized ZELTA_HAS_WMAYBE_UNINITIALIZED)
  if(ZELTA_WERROR AND ZELTA_HAS_WMAYBE_UNINITIALIZED)
    add_compile_options(-Wno-error=maybe-uninitialized)
  endif()
endif()
