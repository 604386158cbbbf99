// dynamic_cast for paths that cast objects of a few classes over and over.
// A cast from a virtual base, a cross-cast and a failed cast each walk the
// object's whole class graph. Its result depends only on the complete
// object's class, the target, and the subobject cast from: its class and its
// offset in the complete object (a downcast to a class that occurs twice
// answers the one above that subobject). Each thread remembers the result's
// offset for the casts it met last, and a repeated cast is a look-up.
// Classes are keyed by addresses (type_info, a tag per target and source
// pair): no library is unloaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <typeinfo>

namespace Kelvo {

namespace Detail {

// The offset of a class with no usable Target base (none, or ambiguous).
constexpr std::ptrdiff_t kNoCastTarget = PTRDIFF_MIN;

// One object for each pair of target and source class: its address names
// the pair in one comparison. Never written, but not const, so that no
// linker folds two of them; a library with its own copy only uses a slot more.
template <class Target, class Source>
inline char gCastPair = 0;

// This thread's remembered offset, in a complete object of class whole, of
// the cast named by pair from the subobject at sourceOffset.
bool FindCastOffset(const void* pair, const std::type_info& whole, std::ptrdiff_t sourceOffset,
                    std::ptrdiff_t& offset) noexcept;
void RememberCastOffset(const void* pair, const std::type_info& whole, std::ptrdiff_t sourceOffset,
                        std::ptrdiff_t offset) noexcept;

}  // namespace Detail

// The result of dynamic_cast<Target*>(object), for an object whose
// construction has ended and whose destruction has not begun (before and
// after, its class's layout differs from that of a complete object).
template <class Target, class Source>
Target* CachedDynamicCast(Source* object) {
   static_assert(std::is_polymorphic_v<Source>, "the source must be polymorphic");
   static_assert(!std::is_const_v<Source> && !std::is_const_v<Target>, "const objects are not supported");
   if (!object) return nullptr;
   const std::type_info& whole = typeid(*object);
   char* start = static_cast<char*>(dynamic_cast<void*>(object));
   const std::ptrdiff_t sourceOffset = reinterpret_cast<char*>(object) - start;
   const void* pair = &Detail::gCastPair<Target, Source>;
   std::ptrdiff_t offset;
   if (Detail::FindCastOffset(pair, whole, sourceOffset, offset)) {
      return offset == Detail::kNoCastTarget ? nullptr : std::launder(reinterpret_cast<Target*>(start + offset));
   }
   Target* target = dynamic_cast<Target*>(object);
   Detail::RememberCastOffset(pair, whole, sourceOffset,
                              target ? reinterpret_cast<char*>(target) - start : Detail::kNoCastTarget);
   return target;
}

}  // namespace Kelvo
