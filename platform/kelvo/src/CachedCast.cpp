#include "Kelvo/CachedCast.h"

namespace Kelvo {
namespace Detail {

namespace {

struct CastSlot {
   const std::type_info* target = nullptr;
   const std::type_info* whole = nullptr;
   std::ptrdiff_t offset = 0;
};

// Replaced round-robin; a hot path meets only a few pairs.
struct CastCache {
   static constexpr unsigned kSlots = 16;
   CastSlot slots[kSlots];
   unsigned next = 0;
};

thread_local CastCache tCastCache;

}  // namespace

bool FindCastOffset(const std::type_info& target, const std::type_info& whole, std::ptrdiff_t& offset) noexcept {
   for (const CastSlot& slot : tCastCache.slots) {
      if (slot.whole == &whole && slot.target == &target) {
         offset = slot.offset;
         return true;
      }
   }
   return false;
}

void RememberCastOffset(const std::type_info& target, const std::type_info& whole, std::ptrdiff_t offset) noexcept {
   CastCache& cache = tCastCache;
   cache.slots[cache.next] = {&target, &whole, offset};
   cache.next = (cache.next + 1) % CastCache::kSlots;
}

}  // namespace Detail
}  // namespace Kelvo
