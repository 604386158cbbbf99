// dynamic_cast for paths that cast objects of a few classes over and over.
// A cast from a virtual base, a cross-cast and a failed cast each walk the
// object's whole class graph. Where a base lies in a complete object depends
// only on the object's class, so each thread remembers that offset for the
// class and target pairs it met last, and a repeated cast is a look-up.
// Classes are keyed by their type_info's address: no library is unloaded.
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

// This thread's remembered offset of target within objects of class whole.
bool FindCastOffset(const std::type_info& target, const std::type_info& whole, std::ptrdiff_t& offset) noexcept;
void RememberCastOffset(const std::type_info& target, const std::type_info& whole, std::ptrdiff_t offset) noexcept;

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
   std::ptrdiff_t offset;
   if (Detail::FindCastOffset(typeid(Target), whole, offset)) {
      return offset == Detail::kNoCastTarget ? nullptr : std::launder(reinterpret_cast<Target*>(start + offset));
   }
   Target* target = dynamic_cast<Target*>(object);
   Detail::RememberCastOffset(typeid(Target), whole,
                              target ? reinterpret_cast<char*>(target) - start : Detail::kNoCastTarget);
   return target;
}

}  // namespace Kelvo
