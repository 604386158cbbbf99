// Threads and the interpreter: enlisting, the per-thread request context
// and the scope that gives a framework thread the interpreter.
#pragma once

#include "Kelvo/Object.h"
#include "Ovrel/Stub.h"

namespace PyCppOvrel {

struct PyCppThread {
   // Lets framework threads enter the interpreter; call once at start.
   static void InitThreadEnlistCallbacks();
   static bool AreThreadEnlistCallbacksInitialized();

   // Drops what the binding keeps for the current thread (its request
   // context).
   static void ClearThreadLocalData();

   // The request context of the call this thread serves: the scoped
   // request's, else the current activation's; null when neither.
   static Kelvo::Ref<Ovrel::RequestContext> GetRequestContext();

   // Takes the interpreter lock (PyGILState_Ensure) and makes context the
   // thread's request context until the scope ends. Throws
   // Kelvo::InvalidStateException when the interpreter is not running.
   class ScopedRequest {
   public:
      explicit ScopedRequest(Ovrel::RequestContext* context);
      ~ScopedRequest();
      ScopedRequest(const ScopedRequest&) = delete;
      ScopedRequest& operator=(const ScopedRequest&) = delete;

   private:
      int _gilState;
      Kelvo::Ref<Ovrel::RequestContext> _previous;
   };
};

// Marks the thread as doing server work for Python while the interpreter
// lock is released.
class PyThreadEnlisted {
public:
   PyThreadEnlisted();
   ~PyThreadEnlisted();
   PyThreadEnlisted(const PyThreadEnlisted&) = delete;
   PyThreadEnlisted& operator=(const PyThreadEnlisted&) = delete;
   static bool IsEnlisted();
};

}  // namespace PyCppOvrel
