#include "Kelvo/System/Condition.h"

#include <condition_variable>
#include <list>
#include <mutex>

namespace Kelvo {
namespace System {

namespace {

// Each waiter queues a record of its own; a signal marks and dequeues the
// first record, so it reaches exactly one waiter that was waiting then.
class ConditionImpl : public Condition, public ObjectImpl {
public:
   void Wait(Mutex& mutex) override { WaitUntil(mutex, nullptr); }

   bool TimedWait(Mutex& mutex, int64_t timeoutUs) override {
      const auto deadline = DeadlineAfter(timeoutUs);
      return WaitUntil(mutex, &deadline);
   }

   void Signal() override {
      std::lock_guard<std::mutex> g(_m);
      if (_waiters.empty()) return;
      Wake(_waiters.front());
      _waiters.pop_front();
   }

   void Broadcast() override {
      std::lock_guard<std::mutex> g(_m);
      for (Waiter* w : _waiters) Wake(w);
      _waiters.clear();
   }

private:
   struct Waiter {
      std::condition_variable cv;
      bool signalled = false;
   };

   // With _m held: the waiter cannot leave (and destroy its record) before
   // _m is released.
   static void Wake(Waiter* w) {
      w->signalled = true;
      w->cv.notify_one();
   }

   bool WaitUntil(Mutex& mutex, const std::chrono::steady_clock::time_point* deadline) {
      Waiter self;
      std::unique_lock<std::mutex> g(_m);
      auto position = _waiters.insert(_waiters.end(), &self);
      // Queued before the caller's mutex is released: a signal given by
      // whoever takes that mutex next finds this waiter.
      mutex.Unlock();
      auto signalled = [&self] { return self.signalled; };
      bool woken = true;
      if (deadline) woken = self.cv.wait_until(g, *deadline, signalled);
      else self.cv.wait(g, signalled);
      if (!woken) _waiters.erase(position);
      g.unlock();
      mutex.Lock();
      return woken;
   }

   std::mutex _m;
   std::list<Waiter*> _waiters;
};

}  // namespace

Ref<Condition> CreateCondition() { return Ref<Condition>(new ConditionImpl()); }

}  // namespace System
}  // namespace Kelvo
