/*
 * Runs server work with the interpreter lock released and, once the lock is back, turns whatever
 * the work threw into a pending Python error.
 */
#include "ModuleFaults.h"

#include <memory>

#include "Kelvo/System/ThreadPool.h"
#include "PyCppOvrel/Fault.h"
#include "PyCppOvrel/Thread.h"

using Kelvo::Ref;

namespace ZeltaMgmt {

bool RunReleased(const std::function<void()>& work, bool enlist) {
   // Caught exceptions are cloned into these holders because the originals end with their catch
   // blocks, while the Python error can only be set after the lock is retaken.
   std::unique_ptr<Ovrel::MethodFault::Exception> fault;
   std::unique_ptr<Kelvo::Throwable> framework;
   std::unique_ptr<std::runtime_error> other;
   PyThreadState* state = PyEval_SaveThread();
   try {
      std::unique_ptr<PyCppOvrel::PyThreadEnlisted> enlisted;
      if (enlist) enlisted = std::make_unique<PyCppOvrel::PyThreadEnlisted>();
      work();
   } catch (Ovrel::MethodFault::Exception& e) {
      fault.reset(e.Clone());
   } catch (Kelvo::Throwable& e) {
      framework.reset(e.Clone());
   } catch (std::exception& e) {
      // Standard exceptions keep only their text.
      other = std::make_unique<std::runtime_error>(e.what());
   } catch (...) {
      other = std::make_unique<std::runtime_error>("unknown internal error");
   }
   {
      // Taking the interpreter lock back waits a turn like any other.
      Kelvo::System::HandedLockWait turn;
      PyEval_RestoreThread(state);
   }
   if (fault) {
      PyCppOvrel::SetFaultFromMethodFault(*fault);
      return false;
   }
   if (framework || other) {
      // A Python error already pending takes precedence over the caught exception.
      if (PyErr_Occurred()) return false;
      if (framework) PyCppOvrel::SetFaultFromException(*framework, framework->GetBacktrace());
      else PyCppOvrel::SetFaultFromException(*other, {});
      return false;
   }
   return true;
}

}  // namespace ZeltaMgmt
