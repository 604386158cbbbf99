// dynamic_cast for paths that cast objects of a few classes over and over.
// A cast from a virtual base, a cross-cast and a failed cast each walk the
// object's whole class graph. Its result depends only on the complete
// object's class, the target, and the subobject cast from: its class and its
// offset in the complete object (a downcast to a class that occurs twice
// answers the one above that subobject). Each thread remembers the result's
// offset for the casts it met last, and a repeated cast is a look-up.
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

// One cast: to target, from the subobject of class source at sourceOffset
// in a complete object of class whole.
struct CastKey {
   const std::type_info* target;
   const std::type_info* source;
   const std::type_info* whole;
   std::ptrdiff_t sourceOffset;
};

// This thread's remembered offset of the cast's result in the complete object.
bool FindCastOffset(const CastKey& key, std::ptrdiff_t& offset) noexcept;
void RememberCastOffset(const CastKey& key, std::ptrdiff_t offset) noexcept;

}  // namespace Detail

// The result of dynamic_cast<Target*>(object), for an object whose
// construction has ended and whose destruction has not begun (before and
// after, its class's layout differs from that of a complete object).
template <class Target, class Source>
Target* CachedDynamicCast(Source* object) {
   static_assert(std::is_polymorphic_v<Source>, "the source must be polymorphic");
   static_assert(!std::is_const_v<Source> && !std::is_const_v<Target>, "const objects are not supported");
   if (!object) return nullptr;
   char* start = static_cast<char*>(dynamic_cast<void*>(object));
   const std::ptrdiff_t sourceOffset = reinterpret_cast<char*>(object) - start;
   const Detail::CastKey key{&typeid(Target), &typeid(Source), &typeid(*object), sourceOffset};
   std::ptrdiff_t offset;
   if (Detail::FindCastOffset(key, offset)) {
      return offset == Detail::kNoCastTarget ? nullptr : std::launder(reinterpret_cast<Target*>(start + offset));
   }
   Target* target = dynamic_cast<Target*>(object);
   Detail::RememberCastOffset(key, target ? reinterpret_cast<char*>(target) - start : Detail::kNoCastTarget);
   return target;
}

}  // namespace Kelvo
