// A WaitForUpdatesEx that found nothing to report: parked with the response
// that answers its caller, until updates come, its deadline passes, it is
// canceled or its session ends. No thread waits for it, except for an
// in-process caller (no activation), whose thread waits on a BlockingAnswer.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "CheckedRead.h"
#include "Kelvo/System/ThreadPool.h"
#include "Zun/Types.h"

namespace Ovrel {
namespace PropcollDetail {

struct ParkedWait {
   uint64_t id = 0;
   std::string sessionKey;
   Kelvo::Ref<Activation> activation;  // keeps the call its response answers (may be null)
   Kelvo::Ref<ActivationResponse> response;
   int64_t deadlineUs = 0;
   size_t maxUpdates = 0;  // object updates an answer may hold (0: any number)
   bool check = false;     // a maxWaitSeconds 0 call waiting for a retry
   Kelvo::Ref<Kelvo::System::ScheduledItem> timer;
   // The caller's connection, whose hang-up drops the wait.
   Kelvo::Ref<Kelvo::System::ConnectionBinding> binding;
   uint64_t closeToken = 0;
};

// The answer of a wait for a caller on its own thread.
class BlockingAnswer : public ActivationResponse, public Kelvo::ObjectImpl {
public:
   void SendResult(Any* result) override {
      std::lock_guard<std::mutex> g(_mutex);
      _result = static_cast<Core::PropertyCollector::UpdateSet*>(result);
      _answered = true;
      _done.notify_all();
   }
   void SendFault(MethodFault* fault) override {
      std::lock_guard<std::mutex> g(_mutex);
      _fault = fault;
      _answered = true;
      _done.notify_all();
   }
   // The result, or throws the fault.
   Kelvo::Ref<Core::PropertyCollector::UpdateSet> Take() {
      std::unique_lock<std::mutex> lock(_mutex);
      _done.wait(lock, [this] { return _answered; });
      if (_fault) _fault->ThrowInternal();
      return _result;
   }

private:
   std::mutex _mutex;
   std::condition_variable _done;
   bool _answered = false;
   Kelvo::Ref<Core::PropertyCollector::UpdateSet> _result;
   Kelvo::Ref<MethodFault> _fault;
};

}  // namespace PropcollDetail
}  // namespace Ovrel
