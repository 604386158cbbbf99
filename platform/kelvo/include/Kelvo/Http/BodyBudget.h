// The bytes of request bodies that HTTP services may hold at once. A server
// connection reserves a request's declared length once its head is in (a
// chunked body: step by step as it grows) and gives the reservation back
// when the answer is written or the connection closes. A request that does
// not fit is answered with a bodiless 503 and its connection is closed, so
// the memory held for bodies stays within the budget however many clients
// send at once.
//
// Services share the process-wide budget (GetProcessBodyBudget) unless
// their limits name another.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace Kelvo {
namespace Http {

class BodyBudget {
public:
   explicit BodyBudget(int64_t capacityBytes) : _capacity(capacityBytes) {}

   // False, reserving nothing, when bytes more would exceed the capacity.
   bool TryReserve(int64_t bytes);
   void Release(int64_t bytes) { _inUse.fetch_sub(bytes); }

   int64_t GetCapacity() const { return _capacity; }
   int64_t GetInUse() const { return _inUse.load(); }

private:
   const int64_t _capacity;
   std::atomic<int64_t> _inUse{0};
};

// 128 MiB: two bodies of the largest size a service accepts by default, or
// many ordinary ones.
constexpr int64_t kProcessBodyBudgetBytes = 128 * 1024 * 1024;
const std::shared_ptr<BodyBudget>& GetProcessBodyBudget();

}  // namespace Http
}  // namespace Kelvo
