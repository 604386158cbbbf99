/*
 * Caches cast offsets per thread, keyed by the pair pointer, the type_info's address and the
 * source offset. FindCastOffset scans every slot for an exact key match; RememberCastOffset
 * overwrites the slot at next and moves it on round-robin. Being thread_local, the cache needs no
 * locking.
 */
#include "Kelvo/CachedCast.h"

namespace Kelvo {
namespace Detail {

namespace {

// An unused slot has whole null, which never matches the address of a real type_info.
struct CastSlot {
   const void* pair = nullptr;
   const std::type_info* whole = nullptr;
   std::ptrdiff_t sourceOffset = 0;
   std::ptrdiff_t offset = 0;
};

// Replaced round-robin; a hot path meets only a few casts.
struct CastCache {
   static constexpr unsigned kSlots = 16;
   CastSlot slots[kSlots];
   unsigned next = 0;
};

thread_local CastCache tCastCache;

}  // namespace

bool FindCastOffset(const void* pair, const std::type_info& whole, std::ptrdiff_t sourceOffset,
                    std::ptrdiff_t& offset) noexcept {
   for (const CastSlot& slot : tCastCache.slots) {
      if (slot.whole == &whole && slot.pair == pair && slot.sourceOffset == sourceOffset) {
         offset = slot.offset;
         return true;
      }
   }
   return false;
}

void RememberCastOffset(const void* pair, const std::type_info& whole, std::ptrdiff_t sourceOffset,
                        std::ptrdiff_t offset) noexcept {
   CastCache& cache = tCastCache;
   cache.slots[cache.next] = {pair, &whole, sourceOffset, offset};
   // next wraps from 15 back to 0, so the oldest-written slot is replaced first.
   cache.next = (cache.next + 1) % CastCache::kSlots;
}

}  // namespace Detail
}  // namespace Kelvo
