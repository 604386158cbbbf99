// The bytes of request bodies that HTTP services may hold at once. A server
// connection holds the memory a request's body takes as its bytes arrive
// (its string's capacity, never what a head only declares) and gives the hold back when the answer
// is written or the connection closes. A request that does not fit is
// answered with a bodiless 503 and its connection is closed, so the memory
// held for bodies stays within the budget however many clients send at
// once. A part of it is kept for small bodies (at most kSmallBodyBytes
// each, as declared): clients sending large bodies slowly cannot keep
// ordinary calls out.
//
// Services share the process-wide budget (GetProcessBodyBudget) unless
// their limits name another; the REST/JSON server shares it too.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace Kelvo {
namespace Http {

class BodyBudget {
public:
   static constexpr int64_t kSmallBodyBytes = 1024 * 1024;

   // smallBodiesBytes of the capacity are for small bodies only.
   explicit BodyBudget(int64_t capacityBytes, int64_t smallBodiesBytes = 0)
      : _capacity(capacityBytes), _smallBodies(smallBodiesBytes) {}

   // Reserves bytes more for a body that then holds bodyTotal; false,
   // reserving nothing, when they do not fit (a body over kSmallBodyBytes
   // fits only outside the part kept for small ones).
   bool TryReserve(int64_t bytes, int64_t bodyTotal);
   // Whether a body of bodyTotal bytes would fit now, reserving nothing.
   bool CouldTake(int64_t bodyTotal) const;
   void Release(int64_t bytes) { _inUse.fetch_sub(bytes); }

   int64_t GetCapacity() const { return _capacity; }
   int64_t GetInUse() const { return _inUse.load(); }

private:
   const int64_t _capacity;
   const int64_t _smallBodies;
   std::atomic<int64_t> _inUse{0};
};

// One request body's share of a budget, given back by Release or when the
// hold is destroyed. Cover and Release may be called from different threads.
class BodyHold {
public:
   explicit BodyHold(std::shared_ptr<BodyBudget> budget) : _budget(std::move(budget)) {}
   ~BodyHold() { Release(); }
   BodyHold(const BodyHold&) = delete;
   BodyHold& operator=(const BodyHold&) = delete;

   // Holds at least bytes in all, for a body of bodyTotal bytes (bytes when
   // not given); false, holding no more, when they do not fit.
   bool Cover(int64_t bytes, int64_t bodyTotal = -1);
   void Release();
   const BodyBudget& GetBudget() const { return *_budget; }

private:
   std::shared_ptr<BodyBudget> _budget;
   std::atomic<int64_t> _held{0};
};

// 128 MiB, 16 MiB of it kept for small bodies: a body of the largest size a
// service accepts by default (64 MiB) and another of up to 48 MiB at once,
// or many ordinary ones.
constexpr int64_t kProcessBodyBudgetBytes = 128 * 1024 * 1024;
constexpr int64_t kProcessSmallBodiesBytes = 16 * 1024 * 1024;
const std::shared_ptr<BodyBudget>& GetProcessBodyBudget();

}  // namespace Http
}  // namespace Kelvo
