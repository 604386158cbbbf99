/*
 * Runs one call on a thread pool and reports its outcome to a callback at most once. Take moves
 * the item from pending to taken under a mutex. Whoever wins it (the pool thread, Cancel, Wait, or
 * the abandonment of a dropped job) runs or ends the call. Report then marks the item done and
 * wakes any waiters. StartPooledInvoke wraps an adapter invocation and keeps the adapter,
 * reference and context alive in the job.
 */
#include "Ovrel/PooledInvoke.h"

#include "Ovrel/MoRef.h"
#include "Ovrel/Type.h"

#include <exception>
#include <utility>

using Kelvo::Ref;

namespace Ovrel {

// The posted job's state, shared by the pool's copies of the job: the last
// copy to go abandons a call that no pool thread ran.
class PooledInvoke::Posted {
public:
   explicit Posted(PooledInvoke* item) : _item(item) {}
   ~Posted() {
      // Fires only when no pool thread ran the job. If the call was already cancelled or waited
      // on, Abandon's Take fails and nothing more is reported.
      if (!_ran) _item->Abandon(Kelvo::InvalidStateException("The thread pool dropped the call " + _item->_description));
   }
   void Run() {
      // Set before Take, so a job that ran is never treated as dropped, even when Take loses.
      _ran = true;
      if (_item->Take()) _item->RunTaken();
   }

private:
   Ref<PooledInvoke> _item;
   bool _ran = false;
};

PooledInvoke::PooledInvoke(std::string description, Call call, InvokeCallback callback,
                           Kelvo::Service::Logger* logger)
   : _description(std::move(description)),
     _call(std::move(call)),
     _callback(std::move(callback)),
     _logger(logger ? Ref<Kelvo::Service::Logger>(logger) : Kelvo::Service::Logger::sDefaultLogger) {}

void PooledInvoke::Start(std::string description, Call call, InvokeCallback callback, Kelvo::Service::Logger* logger,
                         Ref<Kelvo::System::ScheduledItem>& item, Kelvo::System::ThreadPool* pool) {
   Ref<PooledInvoke> started(new PooledInvoke(std::move(description), std::move(call), std::move(callback), logger));
   item = started;
   // A shared pointer lets the pool copy the job freely; Posted holds the item alive until the
   // last copy goes.
   auto posted = std::make_shared<Posted>(started.get());
   (pool ? *pool : Kelvo::System::GetThreadPool()).Post([posted] { posted->Run(); });
}

bool PooledInvoke::Take() {
   std::lock_guard<std::mutex> hold(_mutex);
   // Any state other than pending means another path already owns the call.
   if (_state != State::kPending) return false;
   _state = State::kTaken;
   return true;
}

void PooledInvoke::RunTaken() {
   Ref<Any> result;
   try {
      _call(result);
   } catch (Kelvo::Exception& e) {
      // On every path the call is released before reporting, which drops whatever it captured.
      _call = nullptr;
      Report(&e, nullptr);
      return;
   } catch (const std::exception& e) {
      _call = nullptr;
      // Standard exceptions are wrapped so they reach the callback as Kelvo exceptions that keep
      // their message.
      Kelvo::InternalErrorException wrapped(e.what());
      Report(&wrapped, nullptr);
      return;
   } catch (...) {
      _call = nullptr;
      Kelvo::InternalErrorException wrapped("The call " + _description + " threw an unknown exception");
      Report(&wrapped, nullptr);
      return;
   }
   _call = nullptr;
   Report(nullptr, result.get());
}

void PooledInvoke::Abandon(const Kelvo::Exception& reason) {
   if (!Take()) return;
   _call = nullptr;
   // Report takes a non-const exception, so it is given a clone of the const reason; the clone is
   // freed when this returns.
   std::unique_ptr<Kelvo::Throwable> copy(reason.Clone());
   Report(static_cast<Kelvo::Exception*>(copy.get()), nullptr);
}

void PooledInvoke::Report(Kelvo::Exception* error, Any* result) {
   // Moved out, so the callback can run only once and its captures are released when this returns.
   InvokeCallback callback = std::move(_callback);
   _callback = nullptr;
   if (callback) {
      // Callback failures are logged and never propagate to the pool thread or the caller.
      try {
         callback(this, error, result);
      } catch (const std::exception& e) {
         Kelvo::Service::Log(_logger, Kelvo::Service::kLogError, "The callback of %1 failed: %2", _description, e);
      } catch (...) {
         Kelvo::Service::Log(_logger, Kelvo::Service::kLogError, "The callback of %1 failed", _description);
      }
   }
   // Done is set only after the callback returns, so Wait and IsDone never report completion
   // before it.
   std::lock_guard<std::mutex> hold(_mutex);
   _state = State::kDone;
   _doneSignal.notify_all();
}

bool PooledInvoke::Cancel() {
   // Returns false once a pool thread, Wait or an earlier cancel has taken the call.
   if (!Take()) return false;
   _call = nullptr;
   InvokeCancelledException cancelled("The call " + _description + " was cancelled before it started");
   Report(&cancelled, nullptr);
   return true;
}

void PooledInvoke::Wait() {
   // A call that is still pending runs on the waiting thread instead of waiting for the pool; the
   // pool's later Run finds it taken and does nothing.
   if (Take()) RunTaken();
   std::unique_lock<std::mutex> hold(_mutex);
   _doneSignal.wait(hold, [this] { return _state == State::kDone; });
}

bool PooledInvoke::IsDone() const {
   std::lock_guard<std::mutex> hold(_mutex);
   return _state == State::kDone;
}

void StartPooledInvoke(StubAdapter* adapter, MoRef* ref, ManagedMethod* method, const std::vector<Ref<Any>>& args,
                       RequestContext* context, const InvokeCallback& callback, Kelvo::Service::Logger* logger,
                       Ref<Kelvo::System::ScheduledItem>& item) {
   // Example: "getName on Folder:group-1 through " followed by the adapter's text. The adapter is
   // dereferenced here, so it must not be null.
   std::string description = (method ? method->GetName() : std::string("(no method)")) + " on " +
                             (ref ? ref->GetTypeName() + ":" + ref->GetId() : std::string("(no object)")) +
                             " through " + adapter->ToString();
   PooledInvoke::Start(
      std::move(description),
      [kept = Ref<StubAdapter>(adapter), keptRef = Ref<MoRef>(ref), method, copy = args,
       keptContext = Ref<RequestContext>(context)](Ref<Any>& result) mutable {
         kept->Invoke(keptRef.get(), method, copy, result, keptContext.get());
      },
      callback, logger, item);
}

}  // namespace Ovrel
