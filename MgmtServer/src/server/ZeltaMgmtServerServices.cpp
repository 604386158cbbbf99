// Endpoint registration with the manager's proxy service.
#include <atomic>

#include "Kelvo/Exception.h"
#include "Kelvo/System/ThreadPool.h"
#include "Ovrel/Any.h"
#include "Ovrel/DataArray.h"
#include "Ovrel/MoRef.h"
#include "Ovrel/Type.h"
#include "PyCppOvrel/OpId.h"
#include "PyCppOvrel/SoapConnection.h"
#include "ZeltaMgmtServer.h"

using Kelvo::Ref;
using Kelvo::Service::kLogInfo;
using Kelvo::Service::kLogWarning;
using Kelvo::Service::Log;
using EndpointSpec = Zun::ProxyService::EndpointSpec;

namespace {

// Delay before a failed registration is retried, in microseconds and shared by every retry. The
// default of 5'000'000 is logged as "retry in 5 seconds". It is atomic so that
// SetServiceRetryIntervalUs may change it from any thread.
std::atomic<int64_t> gServiceRetryIntervalUs{5'000'000};

// A fresh operation id, current on this thread while the scope lives; the
// context carries it on every call made with it.
class OperationScope {
public:
   // Members initialize in declaration order, so _context exists before EnsureId gives it an
   // operation id, and the OpIdOnStack scope is built last from that same context.
   OperationScope() : _context(new Ovrel::RequestContext()), _id((EnsureId(_context.get()))), _scope(_context.get(), true) {}
   Ovrel::RequestContext* GetContext() const { return _context.get(); }

private:
   static std::string EnsureId(Ovrel::RequestContext* context) { return PyCppOvrel::OpIdOnStack::EnsureOpId(context); }
   Ref<Ovrel::RequestContext> _context;
   std::string _id;
   PyCppOvrel::OpIdOnStack _scope;
};

}  // namespace

// Applies to failures from now on; retries already scheduled keep the interval they were given.
void ZeltaMgmtServer::SetServiceRetryIntervalUs(int64_t intervalUs) { gServiceRetryIntervalUs.store(intervalUs); }

// Walks from the local connection's service instance to its service content, then to the proxy
// service reference, and builds a stub for it on the same connection. Returns null when the
// content lists no proxy service, and throws a type mismatch when a stub is of another type.
Ref<Zun::ProxyService> ZeltaMgmtServer::GetProxyService(Ovrel::RequestContext* context) {
   Ref<PyCppOvrel::SoapConnection> connection =
      PyCppOvrel::SoapConnection::GetLocalZunServiceConnection(Zun::ostraNamespaceId);
   Ref<Ovrel::Stub> instanceStub = connection->GetServiceInstance(context);
   Ref<Zun::ServiceInstance> instance = Kelvo::DynamicCast<Zun::ServiceInstance>(instanceStub);
   if (!instance) Kelvo::ThrowTypeMismatchException("zun.ServiceInstance", instanceStub->_GetRef()->GetTypeName());
   Ref<Zun::ServiceContent> content;
   instance->RetrieveServiceContent(content);
   if (!content || !content->proxyService) return nullptr;

   Ovrel::MoRef* ref = content->proxyService.get();
   Ovrel::ManagedObjectType* type = ref->GetMoType();
   if (!type) Kelvo::ThrowTypeMismatchException("zun.ProxyService", ref->GetTypeName());
   Ref<Ovrel::Stub> stub;
   // The stub uses the connection's stub adapter and the caller's context, so its calls carry the
   // same operation id.
   type->CreateStub(ref, connection->GetStubAdapter().get(), context, stub);
   Ref<Zun::ProxyService> proxy = Kelvo::DynamicCast<Zun::ProxyService>(stub);
   if (!proxy) Kelvo::ThrowTypeMismatchException("zun.ProxyService", ref->GetTypeName());
   return proxy;
}

// Registration is idempotent. An identical endpoint already listed under the same namespace leaves
// the list unchanged; a differing one is removed and replaced. Any exception schedules a retry
// instead of propagating.
void ZeltaMgmtServer::RegisterService(const Ref<EndpointSpec>& spec) {
   if (!spec) return;
   const std::string& path = spec->serverNamespace;
   OperationScope operation;
   try {
      Ref<Zun::ProxyService> proxy = GetProxyService(operation.GetContext());
      if (!proxy) {
         Log(_logger, kLogWarning, "Skip service('%1'), proxy service is not found", path);
         return;
      }
      Ref<Ovrel::DataArray<EndpointSpec>> endpoints;
      proxy->GetEndpointList(endpoints);
      if (endpoints) {
         for (size_t i = 0; i < endpoints->GetCollectionLength(); ++i) {
            EndpointSpec* registered = endpoints->Get(i);
            // Entries are matched by serverNamespace alone; only the first match is examined.
            if (!registered || registered->serverNamespace != path) continue;
            if (Ovrel::AreEqualAnys(registered, spec.get())) {
               Log(_logger, kLogInfo, "service '%1' has been registered.", path);
               return;
            }
            // The stale entry is removed before AddEndpoint, so the namespace is not listed twice.
            // The break means that at most one entry is removed.
            proxy->RemoveEndpoint(registered);
            break;
         }
      }
      proxy->AddEndpoint(spec.get());
      Log(_logger, kLogInfo, "Registered service '%1'", path);
   } catch (const std::exception& e) {
      // The interval is read once, so the scheduled delay and the logged seconds agree.
      int64_t intervalUs = gServiceRetryIntervalUs.load();
      ScheduleServiceRetry(spec, intervalUs);
      Log(_logger, kLogWarning, "Failed to register service('%1'), retry in %2 seconds: %3", path,
          intervalUs / 1'000'000, e);
   }
}

// The captured Ref keeps the server alive until the task runs. The state check stops retries once
// the server leaves starting or started. A retry that fails again schedules another one, so
// retries repeat at each interval while the server runs.
void ZeltaMgmtServer::ScheduleServiceRetry(const Ref<EndpointSpec>& spec, int64_t intervalUs) {
   Ref<ZeltaMgmtServer> self(this);
   Kelvo::System::GetThreadPool().Schedule(
      [self, spec] {
         State state = self->GetState();
         if (state == kStarting || state == kStarted) self->RegisterService(spec);
      },
      intervalUs);
}

// Unlike registration, a failure here is only logged and never retried. A missing proxy service
// returns without a log line.
void ZeltaMgmtServer::UnregisterService(const Ref<EndpointSpec>& spec) {
   if (!spec) return;
   const std::string& path = spec->serverNamespace;
   OperationScope operation;
   try {
      Ref<Zun::ProxyService> proxy = GetProxyService(operation.GetContext());
      if (!proxy) return;
      proxy->RemoveEndpoint(spec.get());
      Log(_logger, kLogInfo, "Unregistered service '%1'", path);
   } catch (const std::exception& e) {
      Log(_logger, kLogWarning, "Failed to unregister service('%1'): %2", path, e);
   }
}
