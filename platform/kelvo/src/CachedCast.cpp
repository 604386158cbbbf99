#include "Kelvo/CachedCast.h"

namespace Kelvo {
namespace Detail {

namespace {

struct CastSlot {
   CastKey key{};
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

bool FindCastOffset(const CastKey& key, std::ptrdiff_t& offset) noexcept {
   for (const CastSlot& slot : tCastCache.slots) {
      if (slot.key.whole == key.whole && slot.key.target == key.target && slot.key.source == key.source &&
          slot.key.sourceOffset == key.sourceOffset) {
         offset = slot.offset;
         return true;
      }
   }
   return false;
}

void RememberCastOffset(const CastKey& key, std::ptrdiff_t offset) noexcept {
   CastCache& cache = tCastCache;
   cache.slots[cache.next] = {key, offset};
   cache.next = (cache.next + 1) % CastCache::kSlots;
}

}  // namespace Detail
}  // namespace Kelvo
