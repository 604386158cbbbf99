// The scheduled item of a callback call (StubAdapter::StartInvoke) that runs
// on a thread pool; the stub adapters of this runtime hand it out as their
// item.
//
// Start posts the call and returns at once; the item is stored in the
// caller's reference before the call can start. The call runs at most once:
// on the pool thread that reaches it first, or on a caller that waits for
// it. The callback then runs once, on the thread that ran the call, with
// the item and either the exception the call threw (a non-framework
// exception arrives as Kelvo::InternalErrorException with its message) or
// its result (possibly null). The call and the values it holds are released
// before the callback runs.
//
// Cancel before the call started answers true: the call never runs and the
// callback gets InvokeCancelledException at once, on the cancelling thread,
// so a caller waiting for the outcome is never left waiting. Once the call
// started Cancel answers false and changes nothing. A call the pool drops
// without running it (a pool shut down) reports Kelvo::InvalidStateException
// the same way.
//
// Wait blocks until the callback has returned; a call no pool thread took
// yet runs on the waiting thread first, so a pool job that waits for a call
// never depends on a free pool thread. Never wait from inside the callback.
// An exception that escapes the callback is logged (level error) and
// dropped.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Kelvo/Service/Logger.h"
#include "Kelvo/System/ThreadPool.h"
#include "Ovrel/Stub.h"

namespace Ovrel {

class InvokeCancelledException : public Kelvo::Exception {
public:
   explicit InvokeCancelledException(std::string message = std::string()) : Kelvo::Exception(std::move(message)) {}
   KELVO_THROWABLE_COMMON(InvokeCancelledException)
};

class PooledInvoke : public Kelvo::System::ScheduledItem, public Kelvo::ObjectImpl {
public:
   // Performs the call: fills the result or throws.
   using Call = std::function<void(Kelvo::Ref<Any>& result)>;

   // Posts to the framework pool, or to the pool given.
   static void Start(std::string description, Call call, InvokeCallback callback, Kelvo::Service::Logger* logger,
                     Kelvo::Ref<Kelvo::System::ScheduledItem>& item, Kelvo::System::ThreadPool* pool = nullptr);

   bool Cancel() override;
   void Wait();
   // True once the callback has returned.
   bool IsDone() const;
   std::string ToString() const override { return _description; }

private:
   class Posted;
   enum class State { kPending, kTaken, kDone };

   PooledInvoke(std::string description, Call call, InvokeCallback callback, Kelvo::Service::Logger* logger);
   // Pending to taken; false when another thread took the call.
   bool Take();
   void RunTaken();
   void Abandon(const Kelvo::Exception& reason);
   void Report(Kelvo::Exception* error, Any* result);

   const std::string _description;
   Call _call;
   InvokeCallback _callback;
   Kelvo::Ref<Kelvo::Service::Logger> _logger;
   mutable std::mutex _mutex;
   std::condition_variable _doneSignal;
   State _state = State::kPending;
};

// Starts adapter->Invoke (ref, method, a copy of args, result, context) as a
// pooled call; the call keeps the adapter, the reference and the context.
void StartPooledInvoke(StubAdapter* adapter, MoRef* ref, ManagedMethod* method,
                       const std::vector<Kelvo::Ref<Any>>& args, RequestContext* context,
                       const InvokeCallback& callback, Kelvo::Service::Logger* logger,
                       Kelvo::Ref<Kelvo::System::ScheduledItem>& item);

}  // namespace Ovrel
