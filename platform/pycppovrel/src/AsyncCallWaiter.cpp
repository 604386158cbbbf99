#include "PyCppOvrel/AsyncCallWaiter.h"

#include <cstdint>
#include <string>

#include "Kelvo/Exception.h"
#include "Kelvo/System/SystemFactory.h"
#include "Kelvo/System/ThreadPool.h"

using Kelvo::Ref;
using Kelvo::System::ScopedLock;

namespace PyCppOvrel {

// The posted job's state, shared by the pool's copies of the job: it holds
// the waiter, and the last copy to go finishes a waiter whose call never ran.
class AsyncCallWaiterBase::Job {
public:
   explicit Job(AsyncCallWaiterBase* waiter) : _waiter(waiter) {}
   ~Job() {
      if (!_ran) _waiter->Drop();
   }
   void Run() {
      _ran = true;
      _waiter->Run();
   }

private:
   Ref<AsyncCallWaiterBase> _waiter;
   bool _ran = false;
};

AsyncCallWaiterBase::AsyncCallWaiterBase(std::unique_ptr<Executor> executor)
   : _lock(Kelvo::System::GetSystemFactory().CreateMutex()),
     _finishedSignal(Kelvo::System::GetSystemFactory().CreateCondition()),
     _executor(std::move(executor)) {}

AsyncCallWaiterBase::~AsyncCallWaiterBase() = default;

void AsyncCallWaiterBase::_Schedule() {
   auto job = std::make_shared<Job>(this);
   Kelvo::System::GetThreadPool().Post([job] { job->Run(); });
}

std::unique_ptr<AsyncCallWaiterBase::Executor> AsyncCallWaiterBase::TakeExecutor() {
   ScopedLock hold(*_lock);
   return std::move(_executor);
}

void AsyncCallWaiterBase::Drop() {
   if (TakeExecutor())
      Finish(nullptr,
             std::make_exception_ptr(Kelvo::InvalidStateException("The thread pool dropped the asynchronous call")));
}

void AsyncCallWaiterBase::Run() {
   std::unique_ptr<Executor> executor = TakeExecutor();
   if (!executor) return;  // taken by a waiting caller, or dropped
   std::unique_ptr<ResultHolder> result;
   std::exception_ptr error;
   try {
      result = executor->Run();
   } catch (...) {
      error = std::current_exception();
   }
   executor.reset();  // the call's arguments go before the caller hears of the end
   Finish(std::move(result), error);
}

void AsyncCallWaiterBase::Finish(std::unique_ptr<ResultHolder> result, std::exception_ptr error) {
   std::unique_ptr<ResultHolder> previous;
   {
      ScopedLock hold(*_lock);
      previous = std::move(_result);
      _result = std::move(result);
      _exception = error;
      _finished = true;
      _finishedSignal->Broadcast();
   }
}

bool AsyncCallWaiterBase::Wait(int64_t timeoutMs) {
   if (timeoutMs < -1) throw Kelvo::InvalidArgumentException("timeoutMs: " + std::to_string(timeoutMs));
   // A caller that waits without limit runs a call no pool thread took yet:
   // callers blocked on a pool that has no thread left still get through.
   if (timeoutMs == -1) Run();
   ScopedLock hold(*_lock);
   auto finished = [this] { return _finished; };
   if (timeoutMs == -1) {
      _finishedSignal->Wait(*_lock, finished);
      return true;
   }
   constexpr int64_t kLongestMs = INT64_MAX / 1000;
   return _finishedSignal->TimedWait(*_lock, (timeoutMs < kLongestMs ? timeoutMs : kLongestMs) * 1000, finished);
}

bool AsyncCallWaiterBase::IsFinished() {
   ScopedLock hold(*_lock);
   return _finished;
}

AsyncCallWaiterBase::ResultHolder* AsyncCallWaiterBase::_GetFinishedResult() {
   ScopedLock hold(*_lock);
   if (!_finished) throw Kelvo::InvalidStateException("The asynchronous call has not finished");
   if (_exception) std::rethrow_exception(_exception);
   return _result.get();
}

}  // namespace PyCppOvrel
