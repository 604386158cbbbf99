/*
 * Sets up the task service plugin. On init it installs the task response filter in the adapter
 * server, initialises the task registry with the plugin's logger, and adds the task functions to
 * the already imported _ZeltaMgmtServer Python module. On stop it takes down the task listener and
 * ends every wait.
 */
#include "ZeltaTaskSvcPlugin.h"

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "Kelvo/Exception.h"
#include "Ovrel/AdapterServer.h"
#include "PyWaitForTask.h"
#include "TaskCompletionWaiter.h"
#include "TaskResponseFilter.h"
#include "ZeltaTaskListener.h"
#include "ZeltaTaskManager.h"

#ifndef ZELTA_PRODUCT_VERSION
#define ZELTA_PRODUCT_VERSION "0.0.0"
#endif

using Kelvo::Ref;
using Kelvo::Service::kLogError;
using Kelvo::Service::Log;

ZeltaTaskSvcPlugin::ZeltaTaskSvcPlugin() : SvcPlugin("ZeltaTaskSvc", ZELTA_PRODUCT_VERSION) {}

void ZeltaTaskSvcPlugin::_Init() {
   {
      Ref<TaskResponseFilter> filter(new TaskResponseFilter());
      Ref<Ovrel::AdapterServer> server = Ovrel::GetAdapterServer();
      if (server) server->AddResponseFilter(filter.get());
   }
   ZeltaTaskManager::Init(_logger);

   // The GIL is held for the module calls and released on every exit; a missing module dict or
   // module is logged and throws.
   PyGILState_STATE gil = PyGILState_Ensure();
   PyObject* modules = PyImport_GetModuleDict();
   if (!modules) {
      PyGILState_Release(gil);
      Log(_logger, kLogError, "Failed to load python modules.");
      throw Kelvo::NotInitializedException("Not initialized");
   }
   // PyDict_GetItemString returns a borrowed reference, so nothing is released for it.
   PyObject* module = PyDict_GetItemString(modules, "_ZeltaMgmtServer");
   if (!module) {
      PyGILState_Release(gil);
      Log(_logger, kLogError, "Failed to load _ZeltaMgmtServer.");
      throw Kelvo::NotInitializedException("Not initialized");
   }
   PyModule_AddFunctions(module, GetTaskSvcPyMethods());
   PyGILState_Release(gil);
}

bool ZeltaTaskSvcPlugin::_Stop(int64_t) {
   ZeltaTaskManager::UninitTaskListener();
   // No change reaches a task from now on: every wait ends.
   TaskCompletionWaiter::StopAll();
   return true;
}

ZELTA_PLUGIN_ENTRY(ZeltaTaskSvc, ZeltaTaskSvcPlugin)
