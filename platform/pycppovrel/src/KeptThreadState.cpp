#include "KeptThreadState.h"

#include "Kelvo/System/ThreadPool.h"

namespace PyCppOvrel {

namespace {

// Holds one extra PyGILState reference on the thread's state, dropped when
// the thread ends.
class KeptState {
public:
   ~KeptState() {
      if (!_state || !Py_IsInitialized() || _Py_IsFinalizing()) return;
      // After a restart of the interpreter the old state is gone.
      if (PyGILState_GetThisThreadState() != _state) return;
      PyEval_RestoreThread(_state);
      // The last reference: clears and deletes the state, releases the lock.
      PyGILState_Release(PyGILState_UNLOCKED);
   }

   // Lock held; state was created by the Ensure that took it.
   void Keep(PyThreadState* state) {
      _state = state;
      PyGILState_Ensure();
   }

private:
   PyThreadState* _state = nullptr;
};

thread_local KeptState tKept;

}  // namespace

PyGILState_STATE EnsureGil() {
   const bool created = PyGILState_GetThisThreadState() == nullptr;
   PyGILState_STATE state;
   {
      // Pool workers waiting here get the lock in turn: they are not stuck.
      Kelvo::System::HandedLockWait wait;
      state = PyGILState_Ensure();
   }
   if (created) tKept.Keep(PyGILState_GetThisThreadState());
   return state;
}

}  // namespace PyCppOvrel
