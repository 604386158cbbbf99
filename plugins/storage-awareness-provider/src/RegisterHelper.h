// Keeps the provider registered with the manager's storage-monitoring
// service: attempts run on the framework thread pool, the first five
// seconds after it is asked for, retries five seconds after a failure.
#pragma once

#include <atomic>

#include "Kelvo/Object.h"

namespace ZeltaJolmer {

class RegisterHelper : public Kelvo::ObjectImpl {
public:
   // The process's helper, made on first use.
   static Kelvo::Ref<RegisterHelper> GetInstance();

   // Schedules an attempt unless one is in progress.
   void RegisterProvider();
   // Schedules another attempt.
   void RetryRegister();
   // One attempt (runs on a pool thread).
   void RegisterZeltaJolmer();

   bool IsInProgress() const;
   // True when no job of the helper runs (an attempt waiting for its task's
   // poll aside) and none is due: each has reached its next wait.
   bool IsSettled() const;

   // The plug-in's stop: an attempt waiting for its task ends at once, and
   // attempts, retries and polls end without calling out until Start.
   void Stop();
   // The plug-in's init: attempts run again.
   void Start();

protected:
   ~RegisterHelper() override;

private:
   RegisterHelper();
   struct State;
   State* _state;
};

}  // namespace ZeltaJolmer
