/*
 * Accounts for request-body memory. BodyBudget reserves bytes with a compare-and-swap loop and
 * keeps _smallBodies of its capacity back from bodies larger than kSmallBodyBytes. BodyHold grows
 * one body's share and gives it all back at once.
 */
#include "Kelvo/Http/BodyBudget.h"

namespace Kelvo {
namespace Http {

bool BodyBudget::TryReserve(int64_t bytes, int64_t bodyTotal) {
   // With a capacity of 100 and 20 kept for small bodies, a large body can use at most 80.
   const int64_t usable = bodyTotal > kSmallBodyBytes ? _capacity - _smallBodies : _capacity;
   int64_t inUse = _inUse.load();
   do {
      if (bytes > usable - inUse) return false;
   } while (!_inUse.compare_exchange_weak(inUse, inUse + bytes));
   return true;
}

bool BodyBudget::CouldTake(int64_t bodyTotal) const {
   const int64_t usable = bodyTotal > kSmallBodyBytes ? _capacity - _smallBodies : _capacity;
   return bodyTotal <= usable - _inUse.load();
}

bool BodyHold::Cover(int64_t bytes, int64_t bodyTotal) {
   int64_t held = _held.load();
   if (bytes <= held) return true;
   // Only the shortfall is reserved: with 4096 held, covering 8192 asks for 4096 more. A negative
   // total judges the body by bytes.
   if (!_budget->TryReserve(bytes - held, bodyTotal < 0 ? bytes : bodyTotal)) return false;
   _held.fetch_add(bytes - held);
   return true;
}

void BodyHold::Release() {
   // Zeroing first means a second Release gives nothing back.
   if (int64_t held = _held.exchange(0)) _budget->Release(held);
}

const std::shared_ptr<BodyBudget>& GetProcessBodyBudget() {
   static const std::shared_ptr<BodyBudget> budget = std::make_shared<BodyBudget>(kProcessBodyBudgetBytes, kProcessSmallBodiesBytes);
   return budget;
}

}  // namespace Http
}  // namespace Kelvo
