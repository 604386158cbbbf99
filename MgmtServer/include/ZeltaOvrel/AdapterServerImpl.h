// The daemon's adapter server: a bounded FIFO of pending calls served on the
// work queue "wq.adapterServer"; each call is looked up, validated, invoked
// and answered through an ActivationResponder, failures mapped to faults.
// Calls still to be decoded take the same FIFO and are decoded by the worker
// that runs them. At most kMaxRunningCalls calls run at once; one whose
// method is in a Kelvo::System::BlockingWait (waiting for a task) does not
// count until its wait ends, nor does one waiting on the manager (a
// privilege check, a manager call of its method: a PyCppOvrel::ManagerWait).
// Such waits take at most the pool's maxThreads - minThreads workers, then
// threads of their own; waits on the manager and waits for tasks each have
// their own bound from the descriptor budget (a task wait also its user's
// share), and a call that would wait beyond it is refused at once with a
// fault "Too many calls are waiting ...; try again later". Manager calls in
// flight are bounded by the manager connections' kelvo/http/maxClientConnections
// and the budget's manager connections.
#pragma once

#include <cstdint>
#include <deque>

#include "Kelvo/AppendOnlyList.h"
#include "Kelvo/System/Lock.h"
#include "Kelvo/System/ThreadPool.h"
#include "Ovrel/AdapterServer.h"

namespace ZeltaOvrel {

class AdapterServerImpl : public Ovrel::AdapterServer,
                          public Ovrel::DecodingAdapterServer,
                          public Kelvo::System::LockableObjectImpl {
public:
   static constexpr uint32_t kDefaultMaxPendingActivations = 1000;
   // The work queue's bound on calls running at once.
   static constexpr int32_t kMaxRunningCalls = 16;

   // Reads "adapterServer/maxPendingActivations", creates the server and
   // installs it as the runtime's adapter server.
   static void Init();

   // pool: the thread pool that runs the work queue (the process pool when null).
   explicit AdapterServerImpl(uint32_t maxPendingActivations, Kelvo::System::ThreadPool* pool = nullptr);

   void Invoke(Ovrel::Activation* activation) override;
   void Invoke_Task(Ovrel::Activation* activation) override;
   void InvokeEncoded_Task(Ovrel::Activation* activation) override { Invoke_Task(activation); }
   bool Validate(Ovrel::Activation* activation) override;
   void FilterResponse(Ovrel::Activation* activation, Ovrel::Any* value,
                       Kelvo::Ref<Ovrel::Any>& replacement) override;
   void AddValidator(Ovrel::ActivationValidator* validator) override;
   void AddResponseFilter(Ovrel::ActivationResponseFilter* filter) override;
   void LookupObject(Ovrel::MoRef* ref, Kelvo::Ref<Ovrel::ManagedObject>& propertyProvider) override;
   void RegisterObject(Ovrel::ManagedObject* object) override;
   void UnregisterObject(Ovrel::ManagedObject* object) override;

   // The body of one call, run by a worker.
   void InvokeActivation(Ovrel::Activation* activation);

   uint32_t GetMaxPendingActivations() const { return _maxPendingActivations; }
   size_t GetPendingCount();
   // Calls being answered now, over every responder.
   static uint32_t GetActiveCallCount();

protected:
   ~AdapterServerImpl() override;

private:
   void RunOldest();

   Kelvo::Ref<Kelvo::System::WorkQueue> _workQueue;
   std::deque<Kelvo::Ref<Ovrel::Activation>> _pending;
   const uint32_t _maxPendingActivations;
   // Read by every call without a lock; a call reads the list as it was when it looked.
   Kelvo::AppendOnlyList<Kelvo::Ref<Ovrel::ActivationValidator>> _validators;
   Kelvo::AppendOnlyList<Kelvo::Ref<Ovrel::ActivationResponseFilter>> _responseFilters;
};

}  // namespace ZeltaOvrel
