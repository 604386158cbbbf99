/*
 * Defines the PyCppOvrel Python module. It holds and releases managed objects, reads the request
 * context, and lets Python send a call into the adapter server the way a transport would.
 * InvokeThroughAdapterServer converts the Python arguments by the method's parameter types. It
 * then sends the call with the interpreter lock released, waits up to 60 s, and returns the
 * converted result or raises the converted fault. PyCppOvrelModule_Init creates the module and
 * adds the binding's classes. Two atomic flags record whether the system factory and lock tracking
 * were switched on.
 */
#include "PyCppOvrel/Module.h"

#include <atomic>
#include <map>
#include <mutex>

#include "Gil.h"
#include "Kelvo/Crypto/Crypto.h"
#include "Kelvo/Http/Binding.h"
#include "Kelvo/Service/SessionManager.h"
#include "Kelvo/System/ThreadPool.h"
#include "Ovrel/Soap/HttpAdapter.h"
#include "Ovrel/AdapterServer.h"
#include "Ovrel/LoopbackTransport.h"
#include "Ovrel/Type.h"
#include "PyCppOvrel/Convert.h"
#include "PyCppOvrel/Fault.h"
#include "PyCppOvrel/Library.h"
#include "PyCppOvrel/PyMoManager.h"
#include "PythonClasses.h"

using Kelvo::Ref;

namespace PyCppOvrel {

namespace {
std::atomic<bool> gSystemFactory{false};
std::atomic<bool> gLockTracking{false};

// Returns None when PyMoManager accepts the object, and nullptr otherwise.
PyObject* Hold(PyObject*, PyObject* object) {
   if (!PyMoManager::Instance()->Hold(object)) return nullptr;
   Py_RETURN_NONE;
}

// A non-str id makes PyUnicode_AsUTF8 fail with a pending TypeError; otherwise returns True or
// False from Release.
PyObject* ReleaseObject(PyObject*, PyObject* id) {
   const char* text = PyUnicode_AsUTF8(id);
   if (!text) return nullptr;
   return PyBool_FromLong(PyMoManager::Instance()->Release(text));
}

PyObject* GetRequestContext(PyObject*, PyObject*) { return PyCppOvrel_GetRequestContext(); }

// Always returns nullptr, so callers can return its result directly as their error result.
PyObject* RaiseFault(Ovrel::MethodFault* fault, const Kelvo::Backtrace& backtrace) {
   PyCppOvrel_SetFault(fault, backtrace);
   return nullptr;
}

// A caller on a TLS connection that presented a client certificate: the
// connection's binding, and one framework session per session text (kept,
// like a client's cookie session, so its login data lasts across calls).
struct TlsCaller {
   Ref<Kelvo::System::ConnectionBinding> binding;
   Ref<Ovrel::Session> session;
};

// Builds a loopback binding whose SSL info carries the certificate, which is null for "". Sessions
// are keyed by session text, "\n" and thumbprint, so the same text with another certificate gets
// its own session; for example ("s1", no certificate) uses the key "s1\n".
TlsCaller MakeTlsCaller(const std::string& certificatePath, const std::string& sessionText) {
   static std::mutex sLock;
   static std::map<std::string, Ref<Kelvo::Session>> sSessions;
   Ref<Kelvo::Crypto::Certificate> certificate;
   if (!certificatePath.empty()) Kelvo::Crypto::CreateCertificate(certificatePath, std::string(), certificate);
   TlsCaller caller;
   caller.binding = new Kelvo::System::ConnectionBinding(new Kelvo::System::TCPBindingInfo("127.0.0.1", 0),
                                                         new Kelvo::System::TCPBindingInfo("127.0.0.1", 0));
   caller.binding->SetSsl(nullptr, new Kelvo::System::SSLBindingInfo(certificate));
   std::lock_guard<std::mutex> hold(sLock);
   Ref<Kelvo::Session>& session = sSessions[sessionText + "\n" + (certificate ? certificate->GetThumbprint() : "")];
   // A missing or ended session is replaced by a new one with a timeout of 30 * 60 * 1'000'000 =
   // 1,800,000,000.
   if (!session || session->IsEnded()) {
      Kelvo::Service::SessionManager& manager = Kelvo::Service::GetSessionManager();
      session = manager.CreateSession(false, 30 * 60 * 1'000'000LL);
   }
   caller.session = new Ovrel::Soap::HttpSession(session);
   return caller;
}

// InvokeThroughAdapterServer(moType, moId, method, args=(), session="",
// certificate=None): hands the call to the adapter server as a transport
// does and waits for its answer with the interpreter lock released. With a
// certificate (a PEM file), the call comes as over a TLS connection whose
// client presented it ("": a TLS client without certificate), in a
// framework session kept per session text.
PyObject* InvokeThroughAdapterServer(PyObject*, PyObject* args, PyObject* kwargs) {
   // "sss|Osz" means three required strings, then an optional args object, a session string, and a
   // certificate that may be None; None leaves certificatePath null, which selects the non-TLS
   // path.
   static const char* keywords[] = {"moType", "moId", "method", "args", "session", "certificate", nullptr};
   const char *moType, *moId, *methodName, *sessionId = "", *certificatePath = nullptr;
   PyObject* callArgs = nullptr;
   if (!PyArg_ParseTupleAndKeywords(args, kwargs, "sss|Osz", const_cast<char**>(keywords), &moType, &moId,
                                    &methodName, &callArgs, &sessionId, &certificatePath))
      return nullptr;
   try {
      Ref<Ovrel::AdapterServer> server = Ovrel::GetAdapterServer();
      if (!server) {
         PyErr_SetString(PyExc_RuntimeError, "no adapter server");
         return nullptr;
      }
      auto* type = dynamic_cast<Ovrel::ManagedObjectType*>(Ovrel::TypeMap::Get().GetTypeNoLock(moType));
      Ovrel::ManagedMethod* method = type ? type->GetMethod(methodName) : nullptr;
      // Falls back to the method's WSDL name when the plain name is unknown.
      if (!method && type) method = type->GetWsdlMethod(methodName);
      if (!method) {
         PyErr_Format(PyExc_ValueError, "unknown method %s of %s", methodName, moType);
         return nullptr;
      }
      std::vector<Ref<Ovrel::Any>> values;
      if (callArgs && callArgs != Py_None) {
         PyRef items(PySequence_Fast(callArgs, "args must be a sequence"));
         if (!items) return nullptr;
         const Ovrel::MethodTypeInfo* info = method->GetMethodInfo();
         Py_ssize_t n = PySequence_Fast_GET_SIZE(items.get());
         for (Py_ssize_t i = 0; i < n; ++i) {
            PyObject* item = PySequence_Fast_GET_ITEM(items.get(), i);
            // Converts an argument by its declared parameter type when one is known, otherwise
            // generically.
            if (info && info->params[i].type) values.push_back(AsOvrelTyped(item, info->params[i]));
            else values.push_back(PyObject_AsOvrelAny(item));
         }
      }
      Ref<Ovrel::RecordingResponse> response(new Ovrel::RecordingResponse());
      Ref<Ovrel::Session> session;
      Ref<Kelvo::System::ConnectionBinding> binding;
      // Any non-null path, even "", takes the TLS path; "" means a client without a certificate.
      if (certificatePath) {
         TlsCaller caller = MakeTlsCaller(certificatePath, sessionId);
         session = caller.session;
         binding = caller.binding;
      } else {
         // Without TLS the binding stays empty, so the call runs under the thread's current
         // binding.
         session = new Ovrel::SessionImpl(sessionId);
      }
      Ref<Ovrel::MoRef> ref(new Ovrel::MoRef(moType, moId));
      Ref<Ovrel::RequestContext> context(new Ovrel::RequestContext());
      bool answered;
      // Sending and waiting happen without the interpreter lock, so other Python threads keep
      // running during the call.
      Py_BEGIN_ALLOW_THREADS
      Kelvo::System::BindingOnStack onStack(binding ? binding.get() : Kelvo::System::GetCurrentBinding());
      Ovrel::SendCall(*server, session.get(), ref.get(), method, std::move(values), context.get(), response.get());
      // 60'000'000 is the wait that the message below reports as 60 s.
      answered = response->WaitAnswered(60'000'000);
      // Taking the interpreter lock back waits a turn like any other.
      Kelvo::System::HandedLockWait turn;
      Py_END_ALLOW_THREADS
      if (!answered) {
         PyErr_SetString(PyExc_TimeoutError, "no answer within 60 s");
         return nullptr;
      }
      // A fault answer is raised with an empty backtrace; there is no C++ stack to attach.
      if (Ref<Ovrel::MethodFault> fault = response->GetFault()) return RaiseFault(fault.get(), {});
      return PyObject_FromOvrelAny(response->GetResult().get());
   } catch (Ovrel::MethodFault::Exception& e) {
      return RaiseFault(e.GetFault(), e.GetBacktrace());
   } catch (std::exception& e) {
      if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, e.what());
      return nullptr;
   }
}

PyMethodDef gMethods[] = {
   {"_Hold", &Hold, METH_O, "Hold a managed object in the binding"},
   {"ReleaseObject", &ReleaseObject, METH_O, "Drop the managed object held under an id"},
   {"GetRequestContext", &GetRequestContext, METH_NOARGS, "Request context of the current call"},
   {"InvokeThroughAdapterServer", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&InvokeThroughAdapterServer)),
    METH_VARARGS | METH_KEYWORDS, "Send a call into the adapter server as a transport does"},
   {nullptr, nullptr, 0, nullptr},
};

// m_size -1 means the module keeps its state in globals and does not support sub-interpreters.
PyModuleDef gModule = {
   PyModuleDef_HEAD_INIT, "PyCppOvrel", nullptr, -1, gMethods, nullptr, nullptr, nullptr, nullptr,
};
}  // namespace

void InitSystemFactory() { gSystemFactory = true; }
bool IsSystemFactoryInitialized() { return gSystemFactory; }

void LockTracker::Init() { gLockTracking = true; }
bool LockTracker::IsEnabled() { return gLockTracking; }

}  // namespace PyCppOvrel

// Returns the new module, or nullptr with the module released when adding the binding classes
// fails.
extern "C" PyObject* PyCppOvrelModule_Init() {
   PyObject* module = PyModule_Create(&PyCppOvrel::gModule);
   if (module && !PyCppOvrel::DefinePythonClasses(module)) {
      Py_DECREF(module);
      return nullptr;
   }
   return module;
}
