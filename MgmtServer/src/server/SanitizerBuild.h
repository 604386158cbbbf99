// Whether this build runs on a sanitizer's allocator (AddressSanitizer,
// ThreadSanitizer, MemorySanitizer), which answers the C library's
// allocator tuning calls with failure.
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ZELTA_SANITIZER_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#ifndef ZELTA_SANITIZER_ALLOCATOR
#define ZELTA_SANITIZER_ALLOCATOR 1
#endif
#endif

#ifdef ZELTA_SANITIZER_ALLOCATOR
inline constexpr bool kSanitizerAllocator = true;
#else
inline constexpr bool kSanitizerAllocator = false;
#endif
