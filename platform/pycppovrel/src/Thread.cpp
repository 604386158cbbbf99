/*
 * Keeps per-thread state for calls into Python. ScopedRequest takes the interpreter lock and
 * installs a request context, then restores the previous context on exit. PyThreadEnlisted guards
 * count how deeply a thread is enlisted. GetRequestContext prefers the installed context and
 * otherwise falls back to the current activation's context. A process-wide flag records whether
 * the thread enlist callbacks were initialized.
 */
#include "PyCppOvrel/Thread.h"

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>

#include "Kelvo/Exception.h"
#include "KeptThreadState.h"
#include "Ovrel/Activation.h"

namespace PyCppOvrel {

namespace {
std::atomic<bool> gEnlistCallbacks{false};
// Thread-local, so concurrent requests on different threads never see each other's context.
thread_local Kelvo::Ref<Ovrel::RequestContext> tRequestContext;
thread_local int tEnlisted = 0;
}  // namespace

void PyCppThread::InitThreadEnlistCallbacks() { gEnlistCallbacks = true; }
bool PyCppThread::AreThreadEnlistCallbacksInitialized() { return gEnlistCallbacks; }

// Drops only the request context; the enlist count is left unchanged.
void PyCppThread::ClearThreadLocalData() { tRequestContext = nullptr; }

Kelvo::Ref<Ovrel::RequestContext> PyCppThread::GetRequestContext() {
   if (tRequestContext) return tRequestContext;
   Ovrel::Activation* current = Ovrel::GetCurrentActivation();
   return current ? Kelvo::Ref<Ovrel::RequestContext>(current->GetRequestContext()) : nullptr;
}

// Throws before touching the GIL if the interpreter is not running. Saving the replaced context
// lets scopes nest, and the destructor restores it before releasing the GIL state kept here as an
// int.
PyCppThread::ScopedRequest::ScopedRequest(Ovrel::RequestContext* context) {
   if (!Py_IsInitialized()) throw Kelvo::InvalidStateException("Python interpreter is not running");
   _gilState = static_cast<int>(EnsureGil());
   _previous = tRequestContext;
   tRequestContext = context;
}

PyCppThread::ScopedRequest::~ScopedRequest() {
   tRequestContext = _previous;
   PyGILState_Release(static_cast<PyGILState_STATE>(_gilState));
}

// A counter rather than a flag, so nested guards on one thread keep it enlisted until the
// outermost one ends.
PyThreadEnlisted::PyThreadEnlisted() { ++tEnlisted; }
PyThreadEnlisted::~PyThreadEnlisted() { --tEnlisted; }
bool PyThreadEnlisted::IsEnlisted() { return tEnlisted > 0; }

}  // namespace PyCppOvrel
