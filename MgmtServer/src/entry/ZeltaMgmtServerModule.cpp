// The built-in module "_ZeltaMgmtServer".
#include "ZeltaMgmtServerModule.h"

#include <atomic>
#include <set>

#include "Kelvo/Service/App.h"
#include "ModuleFaults.h"
#include "Ovrel/Activation.h"
#include "Ovrel/Array.h"
#include "Ovrel/Narrow.h"
#include "Ovrel/Primitive.h"
#include "Ovrel/VersionMap.h"
#include "PyCppOvrel/Convert.h"
#include "PyCppOvrel/Library.h"
#include "PyCppOvrel/PyMoManager.h"
#include "ZeltaMgmtAccessChecker.h"
#include "ZeltaMgmtServer.h"
#include "ZeltaValidatorBridge.h"
#include "ZeltaMgmtPrivChecker.h"

using Kelvo::Ref;
using Kelvo::Service::kLogError;
using Kelvo::Service::kLogInfo;
using Kelvo::Service::Log;

namespace {

// Set only after Init has fully succeeded; while it is false most entry points return None without
// acting.
std::atomic<bool> gInitialized{false};

// Returns null when no app exists; callers pass that pointer straight to Log.
Kelvo::Service::Logger* AppLogger() {
   Kelvo::Service::App* app = Kelvo::Service::GetApp();
   return app ? app->GetLogger().get() : nullptr;
}

// Objects are registered or unregistered only while the server is starting or started; in any
// other state those calls return None.
bool ServerAcceptsObjects() {
   auto state = ZeltaMgmtServer::GetInstance()->GetState();
   return state == ZeltaMgmtServer::kStarting || state == ZeltaMgmtServer::kStarted;
}

// A false result becomes a null return, which Python treats as a raised exception, so the failing
// call must already have set a Python error.
PyObject* NoneOrError(bool ok) {
   if (!ok) return nullptr;
   Py_RETURN_NONE;
}

PyObject* Init(PyObject*, PyObject* args, PyObject* kwargs) {
   // After a successful Init, later calls return None without parsing their arguments.
   if (gInitialized) Py_RETURN_NONE;
   static const char* keywords[] = {"product", "httpPort", nullptr};
   const char* product = nullptr;
   int httpPort = 80;
   // "s|i" makes product a required string and httpPort an optional int, so Init("x") uses port
   // 80.
   if (!PyArg_ParseTupleAndKeywords(args, kwargs, "s|i", const_cast<char**>(keywords), &product, &httpPort))
      return nullptr;
   try {
      ZeltaMgmtServer::GetInstance()->Init(product, httpPort);
   } catch (std::exception& e) {
      Log(AppLogger(), kLogError, "Failed to initialize ZELTA management server: %1", e);
      PyErr_SetString(PyExc_RuntimeError, e.what());
      return nullptr;
   } catch (...) {
      Log(AppLogger(), kLogError, "Failed to initialize ZELTA management server: %1", "unknown internal error");
      PyErr_SetString(PyExc_RuntimeError, "unknown internal error");
      return nullptr;
   }
   // This runs after the server's Init; on failure gInitialized stays false, and a later Init
   // repeats the whole sequence.
   if (!PyCppOvrelLib_Init()) {
      PyErr_SetString(PyExc_RuntimeError, "Failed to init PyCppOvrelLib.");
      return nullptr;
   }
   gInitialized = true;
   Py_RETURN_NONE;
}

PyObject* Exit(PyObject*, PyObject*) {
   if (!gInitialized) Py_RETURN_NONE;
   // Cleared before the server's Exit runs, so a second Exit, or any call after a failed Exit,
   // returns None.
   gInitialized = false;
   return NoneOrError(ZeltaMgmt::RunReleased([] { ZeltaMgmtServer::GetInstance()->Exit(); }, true));
}

PyObject* Start(PyObject*, PyObject*) {
   if (!gInitialized) Py_RETURN_NONE;
   return NoneOrError(ZeltaMgmt::RunReleased(
      [] {
         try {
            ZeltaMgmtServer::GetInstance()->Start();
         } catch (const std::exception& e) {
            Log(AppLogger(), kLogError, "Failed to start ZELTA management server: %1", e);
            // Rethrown after logging so that RunReleased still sees the failure.
            throw;
         }
      },
      true));
}

PyObject* Stop(PyObject*, PyObject*) {
   if (!gInitialized) Py_RETURN_NONE;
   return NoneOrError(ZeltaMgmt::RunReleased([] { ZeltaMgmtServer::GetInstance()->Stop(); }, true));
}

PyObject* GetCallerVersion(PyObject*, PyObject*) {
   Ovrel::Activation* activation = Ovrel::GetCurrentActivation();
   // This call does not go through RunReleased; a missing activation or version gives None.
   if (!gInitialized || !activation || !activation->GetVersion()) Py_RETURN_NONE;
   Ovrel::Version* version = activation->GetVersion();
   std::string name = version->GetName();
   // For version kinds 2 and 4 the name becomes that of the first version GetAllEnabledVersions
   // returns for the same namespace; an empty list keeps the caller's own name.
   if (version->GetKind() == 2 || version->GetKind() == 4) {
      auto enabled = Ovrel::VersionMap::Get().GetAllEnabledVersions(version->GetNamespace(), true);
      if (!enabled.empty()) name = enabled.front()->GetName();
   }
   Ref<Ovrel::Primitive<std::string>> text(new Ovrel::Primitive<std::string>(name));
   return PyObject_FromOvrelPrimitive(text.get());
}

PyObject* GetCallerCookieId(PyObject*, PyObject*) {
   if (!gInitialized) Py_RETURN_NONE;
   std::string cookieId;
   if (!ZeltaMgmt::RunReleased([&cookieId] { cookieId = ZeltaMgmtAccessChecker::GetInstance()->GetCurrentCookieId(); },
                               false))
      return nullptr;
   // The explicit length keeps any embedded NUL bytes in the Python string.
   return PyUnicode_FromStringAndSize(cookieId.data(), static_cast<Py_ssize_t>(cookieId.size()));
}

PyObject* GetHttpSession(PyObject*, PyObject*) {
   if (!gInitialized) Py_RETURN_NONE;
   std::string cookieId, csrfToken;
   bool found = false;
   if (!ZeltaMgmt::RunReleased(
          [&] { found = ZeltaMgmtAccessChecker::GetInstance()->GetCurrentCookieAndCsrfToken(cookieId, csrfToken); },
          false))
      return nullptr;
   // No session, or one with an empty cookie id, gives None.
   if (!found || cookieId.empty()) Py_RETURN_NONE;
   // The cookie text is built as "<kSessionCookie>=<id>".
   std::string cookie = std::string(ZeltaMgmtAccessChecker::kSessionCookie) + "=" + cookieId;
   // Without a CSRF token the result is the pair (cookie, None).
   if (csrfToken.empty()) return Py_BuildValue("(s#O)", cookie.data(), static_cast<Py_ssize_t>(cookie.size()), Py_None);
   return Py_BuildValue("(s#s#)", cookie.data(), static_cast<Py_ssize_t>(cookie.size()), csrfToken.data(),
                        static_cast<Py_ssize_t>(csrfToken.size()));
}

PyObject* GetCurrentUserAndLocale(PyObject*, PyObject*) {
   if (!gInitialized) Py_RETURN_NONE;
   std::string user, locale;
   bool found = false;
   if (!ZeltaMgmt::RunReleased(
          [&] { found = ZeltaMgmtAccessChecker::GetInstance()->GetCurrentUserAndLocale(user, locale); }, false))
      return nullptr;
   if (!found) Py_RETURN_NONE;
   return Py_BuildValue("(s#s#)", user.data(), static_cast<Py_ssize_t>(user.size()), locale.data(),
                        static_cast<Py_ssize_t>(locale.size()));
}

PyObject* RegisterObject(PyObject*, PyObject* object) {
   // None is rejected before the init check, so it raises even before Init.
   if (object == Py_None) {
      PyErr_BadArgument();
      return nullptr;
   }
   if (!gInitialized || !ServerAcceptsObjects()) Py_RETURN_NONE;
   return NoneOrError(ZeltaMgmt::RunReleased(
      [object] {
         Ref<Ovrel::ManagedObject> managed = PyCppOvrel::PyMoManager::Instance()->CreateManagedObject(object);
         ZeltaMgmtServer::GetInstance()->RegisterObject(managed);
      },
      false));
}

PyObject* UnregisterObject(PyObject*, PyObject* idObject) {
   // A non-str id raises here, before the init and state checks.
   const char* id = PyUnicode_AsUTF8(idObject);
   if (!id) return nullptr;
   if (!gInitialized || !ServerAcceptsObjects()) Py_RETURN_NONE;
   // The lambda captures this std::string by reference, and it lives until RunReleased returns.
   std::string text(id);
   return NoneOrError(ZeltaMgmt::RunReleased([&text] { ZeltaMgmtServer::GetInstance()->UnregisterObject(text); }, false));
}

// LookupObject and GetObjects skip the gInitialized check and return whatever the manager returns.
PyObject* LookupObject(PyObject*, PyObject* idObject) {
   const char* id = PyUnicode_AsUTF8(idObject);
   if (!id) return nullptr;
   return PyCppOvrel::PyMoManager::Instance()->GetMObjectById(id);
}

PyObject* GetObjects(PyObject*, PyObject*) { return PyCppOvrel::PyMoManager::Instance()->GetObjects(); }

PyObject* RegisterValidator(PyObject*, PyObject* args) {
   PyObject* callable = nullptr;
   if (!PyArg_ParseTuple(args, "O", &callable)) return nullptr;
   // None is accepted and handed to SetPythonValidator; the bridge is enabled either way.
   if (callable != Py_None && !PyCallable_Check(callable)) {
      PyErr_BadArgument();
      return nullptr;
   }
   if (!gInitialized) Py_RETURN_NONE;
   ZeltaMgmt::SetPythonValidator(callable);
   ZeltaMgmtPrivChecker::GetInstance()->Enable(&ZeltaMgmt::ZeltaValidatorBridge);
   Py_RETURN_NONE;
}

PyObject* UpdateThumbprints(PyObject*, PyObject* args) {
   PyObject* list = nullptr;
   if (!PyArg_ParseTuple(args, "O", &list)) return nullptr;
   return NoneOrError(ZeltaMgmt::RunReleased(
      [list] {
         std::set<std::string> thumbprints;
         Ref<Ovrel::Any> converted = PyObject_AsOvrelAny(list);
         // If the conversion is not an array of strings the set stays empty, and UpdateThumbprints
         // still receives that empty set.
         if (auto* texts = dynamic_cast<Ovrel::Array<std::string>*>(converted.get()))
            thumbprints.insert(texts->GetValues().begin(), texts->GetValues().end());
         ZeltaMgmtAccessChecker::GetInstance()->UpdateThumbprints(thumbprints);
      },
      false));
}

PyObject* GetSupportedApis(PyObject*, PyObject*) {
   Kelvo::Service::App* app = Kelvo::Service::GetApp();
   Ref<Kelvo::Service::ConfigSection> section;
   if (!app || !app->GetConfigSection("ZeltaMgmtServer/pythonSvc/supportedApis", section)) Py_RETURN_NONE;
   std::vector<std::string> apis = section->GetStringList("api");
   if (apis.empty()) Py_RETURN_NONE;
   // Empty entries are skipped, so a list whose entries are all blank gives an empty list rather
   // than None.
   PyObject* list = PyList_New(0);
   if (!list) return nullptr;
   for (const std::string& api : apis) {
      if (api.empty()) continue;
      PyObject* text = PyUnicode_FromStringAndSize(api.data(), static_cast<Py_ssize_t>(api.size()));
      // On failure both references are released and null is returned, with the error from the
      // failing call still set.
      if (!text || PyList_Append(list, text) < 0) {
         Py_XDECREF(text);
         Py_DECREF(list);
         return nullptr;
      }
      Py_DECREF(text);
   }
   return list;
}

PyObject* ImportDynamicTypes(PyObject*, PyObject* description) {
   // None means there is nothing to import and returns None.
   if (description == Py_None) Py_RETURN_NONE;
   return NoneOrError(ZeltaMgmt::RunReleased(
      [description] {
         Ref<Ovrel::Any> converted = PyObject_AsOvrelAny(description);
         ZeltaMgmtServer::GetInstance()->ImportDynamicTypes(
            Ovrel::NarrowTo<Ovrel::DynamicTypes::Description>(converted.get()));
      },
      false));
}

PyCFunction WithKeywords(PyObject* (*f)(PyObject*, PyObject*, PyObject*)) {
   // The three-argument function goes through void(*)() to reach PyCFunction; METH_KEYWORDS in the
   // table makes Python call it with three arguments.
   return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

// The all-null entry ends the table.
PyMethodDef gMethods[] = {
   {"Init", WithKeywords(&Init), METH_VARARGS | METH_KEYWORDS, "Init ZELTA management server"},
   {"Exit", &Exit, METH_NOARGS, "Exit ZELTA management server"},
   {"Start", &Start, METH_NOARGS, "Start ZELTA management server"},
   {"Stop", &Stop, METH_NOARGS, "Stop ZELTA management server"},
   {"GetCallerVersion", &GetCallerVersion, METH_NOARGS, "Get caller version for current session"},
   {"GetCallerCookieId", &GetCallerCookieId, METH_NOARGS, "Get caller cookie id for current session"},
   {"GetHttpSession", &GetHttpSession, METH_NOARGS, "Get http session for current connection"},
   {"GetCurrentUserAndLocale", &GetCurrentUserAndLocale, METH_NOARGS,
    "Get user name and locale for current user session"},
   {"RegisterObject", &RegisterObject, METH_O, "Register object to ZELTA management server"},
   {"UnregisterObject", &UnregisterObject, METH_O, "Unregister object from ZELTA management server"},
   {"LookupObject", &LookupObject, METH_O, "Lookup registered managed object"},
   {"GetObjects", &GetObjects, METH_NOARGS, "Get all registered managed objects"},
   {"RegisterValidator", &RegisterValidator, METH_VARARGS, "Register access validator for authorization check"},
   {"UpdateThumbprints", &UpdateThumbprints, METH_VARARGS, "Update thumbprints"},
   {"GetSupportedApis", &GetSupportedApis, METH_NOARGS, "Get list of supported API bindings for pyOvrel"},
   {"ImportDynamicTypes", &ImportDynamicTypes, METH_O, "Import dynamic types"},
   {nullptr, nullptr, 0, nullptr},
};

PyModuleDef gModule = {
   PyModuleDef_HEAD_INIT,
   "_ZeltaMgmtServer",
   nullptr,  // no documentation text
   -1,       // no per-module state
   gMethods,
   nullptr, nullptr, nullptr, nullptr,
};

void SetupInterpreter() {
   // Defaults used when the config section or a key is missing; an exception while reading the
   // config also keeps them.
   int32_t recursionLimit = 400;
   int32_t stackSizeKb = 256;
   try {
      Kelvo::Service::App* app = Kelvo::Service::GetApp();
      Ref<Kelvo::Service::ConfigSection> section;
      if (app && app->GetConfigSection("ZeltaMgmtServer/pythonSvc", section)) {
         recursionLimit = section->GetInt("recursionLimit", recursionLimit);
         stackSizeKb = section->GetInt("stackSizeKb", stackSizeKb);
      }
   } catch (std::exception&) {
      // An unreadable configuration keeps the defaults.
   }
   // Values are clamped: the recursion limit to at least 64, the stack to 64 KB up to 1048576 KB.
   // A configured 2000000 KB therefore becomes 1048576 KB, passed as 1073741824 bytes.
   if (recursionLimit < 64) recursionLimit = 64;
   if (stackSizeKb < 64) stackSizeKb = 64;
   if (stackSizeKb > 1024 * 1024) stackSizeKb = 1024 * 1024;
   Py_SetRecursionLimit(recursionLimit);
   PyThread_set_stacksize(static_cast<size_t>(stackSizeKb) * 1024);
   Log(AppLogger(), kLogInfo, "Setup Python intepreter. recursionLimit: %1, stackSizeKb: %2", recursionLimit,
       stackSizeKb);
}

}  // namespace

// Called when the module is imported; the interpreter limits are set each time the module is
// created.
PyMODINIT_FUNC PyInit__ZeltaMgmtServer() {
   SetupInterpreter();
   return PyModule_Create2(&gModule, 1013);
}
