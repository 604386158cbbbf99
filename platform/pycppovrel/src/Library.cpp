/*
 * Gives the host program C entry points: one checks that the interpreter is running and the
 * binding's Python classes load, and one exposes the current request context to Python.
 */
#include "PyCppOvrel/Library.h"

#include "Gil.h"
#include "PyCppOvrel/Convert.h"
#include "PyCppOvrel/Thread.h"
#include "PythonClasses.h"

using namespace PyCppOvrel;

// Returns false when Python is not initialized or the classes fail to load, leaving no error
// pending.
bool PyCppOvrelLib_Init() {
   if (!Py_IsInitialized()) return false;
   GilLock gil;
   if (!GetPythonClasses()) {
      PyErr_Clear();
      return false;
   }
   return true;
}

// Returns None without a context, or a dict holding only the keys that are set, such as just
// operationID; returns nullptr with an error set on failure.
PyObject* PyCppOvrel_GetRequestContext() {
   Kelvo::Ref<Ovrel::RequestContext> context = PyCppThread::GetRequestContext();
   if (!context) Py_RETURN_NONE;
   PyRef dict(PyDict_New());
   if (!dict) return nullptr;
   for (const char* key : {"operationID", "realUser"}) {
      Kelvo::Ref<Ovrel::Any> value = context->Get(key);
      if (!value) continue;
      PyRef item(PyObject_FromOvrelAny(value.get()));
      if (!item || PyDict_SetItemString(dict.get(), key, item.get()) < 0) return nullptr;
   }
   return dict.release();
}
