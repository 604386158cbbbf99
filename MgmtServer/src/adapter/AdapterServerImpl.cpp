/*
 * Runs incoming managed-method calls on a work queue. Invoke_Task appends each activation to a
 * bounded pending list under the server's lock and queues one job per accepted activation; each
 * job takes the oldest pending activation, so calls start in arrival order. InvokeActivation
 * attaches an ActivationResponder, finds the target object, runs the registered validators,
 * invokes the method and answers; every exception becomes a fault sent through that same
 * responder. Validators and response filters are kept in registration order and consulted on each
 * call. Object registration goes through the application's object registry and is followed by a
 * change notification.
 */
#include "ZeltaOvrel/AdapterServerImpl.h"

#include <cxxabi.h>

#include "ActivationResponder.h"
#include "Kelvo/Exception.h"
#include "Kelvo/Service/App.h"
#include "Kelvo/System/ThreadPool.h"
#include "Ovrel/Faults.h"
#include "Ovrel/InvalidTypeFault.h"
#include "Ovrel/ManagedInvoke.h"
#include "PyCppOvrel/ManagerWait.h"
#include "PyCppOvrel/OpId.h"
#include "PyCppOvrel/Thread.h"
#include "ZeltaOvrel/ManagedObjectLookup.h"

using Kelvo::Ref;
using Kelvo::Service::kLogError;
using Kelvo::Service::kLogInfo;
using Kelvo::Service::kLogWarning;
using Kelvo::Service::Log;

namespace ZeltaOvrel {

namespace {

const std::string& MoIdOf(Ovrel::Activation* activation) {
   // The empty string is static because the result is returned by reference and must outlive the
   // call.
   static const std::string none;
   return activation->GetMoRef() ? activation->GetMoRef()->GetId() : none;
}

// Returns false when the activation has no reference or no object is registered under its id; an
// object of the wrong type throws a type mismatch instead.
bool FindCalledObject(Ovrel::Activation* activation, Ref<Ovrel::ManagedObject>& object) {
   Ovrel::MoRef* ref = activation->GetMoRef();
   if (!ref) return false;
   const Ovrel::ManagedObjectType* expected = ref->GetMoType();
   if (expected) return LookupTypedManagedObject(ref->GetId(), expected, object);
   // A reference naming no registered type matches no object.
   if (!LookupManagedObject(ref->GetId(), object)) return false;
   // An object does exist under the untyped reference; this is reported as a mismatch, which
   // InvokeActivation turns into an InvalidType fault.
   Ovrel::Type* found = object->_GetType();
   throw Kelvo::TypeMismatchException("Type Mismatch: expected: " + ref->GetTypeName() +
                                      ", found: " + (found ? found->GetName() : std::string("(none)")));
}

}  // namespace

void AdapterServerImpl::Init() {
   uint32_t maxPending = kDefaultMaxPendingActivations;
   Kelvo::Service::App* app = Kelvo::Service::GetApp();
   Ref<Kelvo::Service::ConfigSection> section;
   // The default limit is used when there is no app or no "adapterServer" section.
   if (app && app->GetConfigSection("adapterServer", section)) {
      maxPending = static_cast<uint32_t>(
         section->GetInt("maxPendingActivations", static_cast<int32_t>(kDefaultMaxPendingActivations)));
   }
   Ref<AdapterServerImpl> server(new AdapterServerImpl(maxPending));
   // The new server becomes the process's adapter server, which the responder then finds through
   // GetAdapterServer for response filtering.
   Ovrel::SetAdapterServer(server.get());
   Log(AdapterServerLogger(), kLogInfo, "Initialized adapter server. maxPendingActivations: %1", maxPending);
}

AdapterServerImpl::AdapterServerImpl(uint32_t maxPendingActivations, Kelvo::System::ThreadPool* pool)
   : _maxPendingActivations(maxPendingActivations) {
   Kelvo::System::WorkQueueSpec spec{"wq.adapterServer", kMaxRunningCalls, "", 1, nullptr};
   // A null pool means the process-wide thread pool.
   _workQueue = (pool ? *pool : Kelvo::System::GetThreadPool()).CreateWorkQueue(spec);
}

AdapterServerImpl::~AdapterServerImpl() {
   _pending.clear();
   _workQueue = nullptr;
}

// Only the queued path is supported; a direct Invoke is logged and refused with a NotSupported
// fault.
void AdapterServerImpl::Invoke(Ovrel::Activation*) {
   Log(AdapterServerLogger(), kLogError, "Invoke is not supported");
   Ref<Ovrel::Fault::NotSupported> fault(new Ovrel::Fault::NotSupported());
   fault->Throw();
}

void AdapterServerImpl::Invoke_Task(Ovrel::Activation* activation) {
   bool accepted = false;
   {
      Kelvo::System::ScopedLockGuard guard(*this);
      // Acceptance is decided under the lock, e.g. with a limit of 100 and 100 already pending,
      // the next activation is refused.
      if (_pending.size() < _maxPendingActivations) {
         _pending.emplace_back(activation);
         accepted = true;
      }
   }
   if (accepted) {
      // The job holds its own reference, so the server outlives every queued job.
      Ref<AdapterServerImpl> self(this);
      // Each accepted activation queues exactly one RunOldest, so jobs and pending entries stay
      // equal in number.
      _workQueue->Enqueue([self] { self->RunOldest(); });
      return;
   }
   // A refused activation that fails to decode returns without the discard log or the fault.
   if (!activation->Decode()) return;
   Log(AdapterServerLogger(), kLogWarning, "Request '%1' on '%2' from '%3' was discarded.",
       Ovrel::GetMethodName(activation->GetMethod()), MoIdOf(activation), activation->GetSessionId());
   Ref<Ovrel::Fault::SystemError> fault(new Ovrel::Fault::SystemError("Too many outstanding requests"));
   fault->msg = "The request is rejected due to too many pending requests";
   fault->Throw();
}

size_t AdapterServerImpl::GetPendingCount() {
   Kelvo::System::ScopedLockGuard guard(*this);
   return _pending.size();
}

uint32_t AdapterServerImpl::GetActiveCallCount() { return ActivationResponder::GetActiveCount(); }

void AdapterServerImpl::RunOldest() {
   Ref<Ovrel::Activation> activation;
   {
      Kelvo::System::ScopedLockGuard guard(*this);
      // A job runs whichever activation is oldest, which need not be the one whose acceptance
      // queued it.
      if (_pending.empty()) return;
      activation = std::move(_pending.front());
      _pending.pop_front();
   }
   // the answer is this job's last step
   Kelvo::System::JobTail tail;
   // calls run beside each other: one waiting on the manager gives its place up
   PyCppOvrel::ManagerWaitsLeavePlace managerWaits;
   try {
      // Only an activation that decodes is invoked.
      if (activation->Decode()) InvokeActivation(activation.get());
   } catch (abi::__forced_unwind&) {
      throw;
   } catch (std::exception& e) {
      Log(AdapterServerLogger(), kLogError, "Failed to answer '%1' on '%2': %3",
          Ovrel::GetMethodName(activation->GetMethod()), MoIdOf(activation.get()), e);
   } catch (...) {
      Log(AdapterServerLogger(), kLogError, "Failed to answer '%1' on '%2'",
          Ovrel::GetMethodName(activation->GetMethod()), MoIdOf(activation.get()));
   }
}

void AdapterServerImpl::InvokeActivation(Ovrel::Activation* activation) {
   Ovrel::RequestContext* context = activation->GetRequestContext();
   // The request gets an operation id, made current on this thread while the call runs.
   PyCppOvrel::OpIdOnStack opId(context, PyCppOvrel::OpIdOnStack::EnsureAndMakeCurrent{});
   Ref<ActivationResponder> responder(new ActivationResponder(activation));
   // Set on the activation so the method can answer through it later, possibly from another
   // thread.
   activation->SetResponse(responder);
   // the responder holds the activation: this breaks the cycle on every way out
   Kelvo::System::ScopeGuard dropResponse([activation] { activation->SetResponse(nullptr); });
   // only failures name the method in full
   auto fullName = [activation] { return Ovrel::GetMethodFullName(activation->GetMethod()); };

   try {
      Ref<Ovrel::ManagedObject> object;
      if (!FindCalledObject(activation, object)) {
         Ref<Ovrel::Fault::ManagedObjectNotFound> fault(new Ovrel::Fault::ManagedObjectNotFound());
         fault->obj = activation->GetMoRef();
         responder->SendFault(fault.get());
      } else {
         Tracen::SpanOnStack spanScope(responder->GetSpan());
         Ovrel::ActivationOnStack activationScope(activation, nullptr);
         // Thread-local binding data is cleared before the method runs and again on every way out,
         // so no state carries over between calls on this worker.
         PyCppOvrel::PyCppThread::ClearThreadLocalData();
         Kelvo::System::ScopeGuard clearAgain([] { PyCppOvrel::PyCppThread::ClearThreadLocalData(); });
         bool valid;
         Ref<Ovrel::Any> result;
         {
            Kelvo::System::JobTail::Pause methodRuns;
            // When validation fails, the method is not invoked and no result is sent from here.
            valid = Validate(activation);
            if (valid)
               Ovrel::InvokeManagedMethod(object.get(), activation->GetMethod(), activation->GetArguments(), result);
         }
         object = nullptr;
         // A method that has already answered through the responder is not answered a second time.
         if (valid && !activation->IsAnswered()) responder->SendResult(result.get());
      }
   } catch (Ovrel::MethodFault::Exception& e) {
      // API faults thrown by validation or by the method are sent as they are.
      responder->SendFault(e.GetFault());
   } catch (Kelvo::TypeMismatchException& e) {
      Log(AdapterServerLogger(), kLogError, "Type mismatch while invoking OVREL method %1: %2", fullName(), e);
      // Type mismatches, including the one from FindCalledObject, are answered with InvalidType
      // carrying the exception text.
      Ref<Ovrel::Fault::InvalidType> fault(new Ovrel::Fault::InvalidType(e.what()));
      responder->SendFault(fault.get());
   } catch (Kelvo::Exception& e) {
      Log(AdapterServerLogger(), kLogError, "Exception while invoking OVREL method %1: %2", fullName(), e);
      // Other framework and standard exceptions are answered as SystemError with their text.
      Ref<Ovrel::Fault::SystemError> fault(new Ovrel::Fault::SystemError(e.what()));
      responder->SendFault(fault.get());
   } catch (abi::__forced_unwind&) {
      throw;
   } catch (std::exception& e) {
      Log(AdapterServerLogger(), kLogError, "Exception while invoking OVREL method %1: %2", fullName(), e);
      Ref<Ovrel::Fault::SystemError> fault(new Ovrel::Fault::SystemError(e.what()));
      responder->SendFault(fault.get());
   } catch (...) {
      Log(AdapterServerLogger(), kLogError, "Unknown exception while invoking OVREL method %1", fullName());
      Ref<Ovrel::Fault::SystemError> fault(new Ovrel::Fault::SystemError("unknown internal error"));
      responder->SendFault(fault.get());
   }
}

bool AdapterServerImpl::Validate(Ovrel::Activation* activation) {
   // Validators are asked in registration order, and the first false stops the rest.
   for (const auto& validator : _validators.Read()) {
      if (!validator->Validate(activation)) return false;
   }
   return true;
}

void AdapterServerImpl::FilterResponse(Ovrel::Activation* activation, Ovrel::Any* value,
                                       Ref<Ovrel::Any>& replacement) {
   replacement = value;
   // Filters are chained, each seeing the previous filter's output. A Kelvo::Exception from one
   // filter is logged, and the chain continues with whatever replacement then holds.
   for (const auto& filter : _responseFilters.Read()) {
      try {
         Ref<Ovrel::Any> current = replacement;
         filter->Filter(activation, current.get(), replacement);
      } catch (Kelvo::Exception& e) {
         Log(AdapterServerLogger(), kLogError, "Unexpected exception while filtering response: %1", e);
      }
   }
}

void AdapterServerImpl::AddValidator(Ovrel::ActivationValidator* validator) { _validators.Append(validator); }

void AdapterServerImpl::AddResponseFilter(Ovrel::ActivationResponseFilter* filter) { _responseFilters.Append(filter); }

void AdapterServerImpl::LookupObject(Ovrel::MoRef* ref, Ref<Ovrel::ManagedObject>& propertyProvider) {
   Ref<Ovrel::ManagedObject> object;
   // A null reference counts as not found.
   bool found = ref && LookupTypedManagedObject(ref->GetId(), ref->GetMoType(), object);
   if (!found) throw Kelvo::NotFoundException("Object not found");
   // The found object must also be a property provider; otherwise a type mismatch is thrown and
   // propertyProvider is left untouched.
   if (!dynamic_cast<Ovrel::PropertyProviderMixin*>(object.get()))
      Kelvo::ThrowTypeMismatchException("Ovrel::PropertyProvider", Ovrel::DemangledName(typeid(*object)));
   propertyProvider = std::move(object);
}

void AdapterServerImpl::RegisterObject(Ovrel::ManagedObject* object) {
   // Registered under the id of the object's own reference, after which listeners are notified.
   Kelvo::Service::GetApp()->RegisterObject(object->_GetRef()->GetId(), Ref<Kelvo::Object>(object));
   Ovrel::NotifyRegistrationChanged(object, true);
}

void AdapterServerImpl::UnregisterObject(Ovrel::ManagedObject* object) {
   // Keeps the object alive through its removal from the registry, which may drop its last other
   // reference, until _Unregistered and the notification are done.
   Ref<Ovrel::ManagedObject> keep(object);
   Kelvo::Service::GetApp()->UnregisterObject(object->_GetRef()->GetId());
   object->_Unregistered();
   Ovrel::NotifyRegistrationChanged(object, false);
}

}  // namespace ZeltaOvrel
