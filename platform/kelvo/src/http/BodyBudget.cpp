#include "Kelvo/Http/BodyBudget.h"

namespace Kelvo {
namespace Http {

bool BodyBudget::TryReserve(int64_t bytes) {
   int64_t inUse = _inUse.load();
   do {
      if (bytes > _capacity - inUse) return false;
   } while (!_inUse.compare_exchange_weak(inUse, inUse + bytes));
   return true;
}

const std::shared_ptr<BodyBudget>& GetProcessBodyBudget() {
   static const std::shared_ptr<BodyBudget> budget = std::make_shared<BodyBudget>(kProcessBodyBudgetBytes);
   return budget;
}

}  // namespace Http
}  // namespace Kelvo
