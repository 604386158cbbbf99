#include "TaskCompletionWaiter.h"

#include <atomic>
#include <functional>
#include <set>
#include <vector>

#include "CurrentCaller.h"
#include "Kelvo/Exception.h"
#include "Kelvo/Http/Binding.h"
#include "Kelvo/System/ThreadPool.h"
#include "Ovrel/Activation.h"

using Kelvo::Ref;

namespace {

// Every waiter that is waiting now, and whether the service stopped.
struct WaiterSet {
   std::mutex mutex;
   std::set<TaskCompletionWaiter*> waiting;
   // Set under the mutex; read without it by waiters, which StopAll wakes
   // under their own lock after setting it.
   std::atomic<bool> stopped{false};
};

WaiterSet& Waiters() {
   static WaiterSet set;
   return set;
}

bool HasEnded(const Zun::TaskInfo& info) {
   return info.state == Zun::TaskInfo::State::success || info.state == Zun::TaskInfo::State::error;
}

// The connection of the call served on this thread, or null.
Ref<Kelvo::System::ConnectionBinding> CallersBinding() {
   Ovrel::Activation* activation = Ovrel::GetCurrentActivation();
   if (activation && activation->GetBinding()) return activation->GetBinding();
   return Kelvo::System::GetCurrentBinding();
}

// Tells the waiter when the caller's client hangs up, while it lives.
class HangUpListener {
public:
   HangUpListener(Ref<Kelvo::System::ConnectionBinding> binding, std::function<void()> listener)
      : _binding(std::move(binding)) {
      if (_binding) _token = _binding->AddCloseListener(std::move(listener));
   }
   ~HangUpListener() {
      if (_binding && _token) _binding->RemoveCloseListener(_token);
   }
   HangUpListener(const HangUpListener&) = delete;
   HangUpListener& operator=(const HangUpListener&) = delete;

private:
   Ref<Kelvo::System::ConnectionBinding> _binding;
   uint64_t _token = 0;
};

}  // namespace

TaskCompletionWaiter::TaskCompletionWaiter(Ovrel::MoRef* task) : _task(task) {}

TaskCompletionWaiter::~TaskCompletionWaiter() = default;

void TaskCompletionWaiter::OnTaskChange(Zun::TaskInfo* info, bool removed) {
   const bool ended = info && HasEnded(*info);
   if (!ended && !removed) return;
   {
      std::lock_guard<std::mutex> lock(_mutex);
      // A task that went away with its final information known still ended.
      if (ended && !_result) _result = info;
      if (removed) _removed = true;
   }
   // After the unlock: the woken waiter finds the lock free. The caller holds
   // a reference to this waiter for the call.
   _condition.notify_all();
}

void TaskCompletionWaiter::Wake() {
   std::lock_guard<std::mutex> lock(_mutex);
   _condition.notify_all();
}

void TaskCompletionWaiter::OnClientGone() {
   {
      std::lock_guard<std::mutex> lock(_mutex);
      _clientGone = true;
   }
   _condition.notify_all();
}

void TaskCompletionWaiter::WaitForResult(Ref<Zun::TaskInfo>& out) {
   WaiterSet& waiters = Waiters();
   {
      std::lock_guard<std::mutex> lock(waiters.mutex);
      waiters.waiting.insert(this);
   }
   struct Leave {
      WaiterSet& waiters;
      TaskCompletionWaiter* self;
      ~Leave() {
         std::lock_guard<std::mutex> lock(waiters.mutex);
         waiters.waiting.erase(self);
      }
   } leave{waiters, this};

   // Outside _mutex: told at once when the client is gone already.
   Ref<TaskCompletionWaiter> self(this);
   HangUpListener hangUp(CallersBinding(), [self] { self->OnClientGone(); });

   const auto over = [&] { return _result || _removed || _clientGone || waiters.stopped.load(); };
   std::unique_lock<std::mutex> lock(_mutex);
   if (!over()) {
      // The task may take any time: a pool worker waiting here holds up no
      // other work, nor the workers the pool keeps for what ends the wait.
      lock.unlock();
      Kelvo::System::BlockingWait blocked{Kelvo::System::WaitLength::kTask, CurrentCallerName()};
      lock.lock();
      _condition.wait(lock, over);
   }
   if (_result) {
      out = _result;
      return;
   }
   if (_removed) {
      lock.unlock();
      Ovrel::ThrowMonf(_task.get());
   }
   if (_clientGone)
      throw Kelvo::InvalidStateException("The client went away while its call waited for task '" + _task->GetId() +
                                         "'");
   throw Kelvo::InvalidStateException("The task service stopped while waiting for task '" + _task->GetId() + "'");
}

void TaskCompletionWaiter::StopAll() {
   std::vector<Ref<TaskCompletionWaiter>> toWake;
   {
      WaiterSet& waiters = Waiters();
      std::lock_guard<std::mutex> lock(waiters.mutex);
      waiters.stopped.store(true);
      for (TaskCompletionWaiter* w : waiters.waiting) toWake.emplace_back(w);
   }
   for (const auto& w : toWake) w->Wake();
}

void TaskCompletionWaiter::RestartForTest() {
   WaiterSet& waiters = Waiters();
   std::lock_guard<std::mutex> lock(waiters.mutex);
   waiters.stopped.store(false);
}

size_t TaskCompletionWaiter::GetWaitingCount() {
   WaiterSet& waiters = Waiters();
   std::lock_guard<std::mutex> lock(waiters.mutex);
   return waiters.waiting.size();
}
