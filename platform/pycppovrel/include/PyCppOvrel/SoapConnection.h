// The binding's connections to the manager's SOAP API on this host: SOAP
// over the framework's HTTP user agent to 127.0.0.1 at the manager's local
// HTTP port (SetLocalHttpPort: the port the Python program gives the
// server) and the path "/sdk", speaking the namespace's newest release
// version. One connection per namespace, made on first use; making it sends
// nothing, so it exists whether or not the manager is up. Calls on one
// connection run at once, each on an HTTP connection of its user agent's
// own, up to the agent's bound ("kelvo/http/maxClientConnections"); all of
// them carry the session's cookie.
//
// Each connection holds a manager session of the daemon's own (the manager
// keeps a property collector per session, so the connections' collector
// loops stay apart): its first call logs in, in the manager's namespace, with
// the credentials of LocalCredentials.h (a file only the daemon's user can
// read), and a call refused with NotAuthenticated logs in again once
// (SessionStubAdapter.h: calls refused at once share one new login; the
// server's Stop switches that off).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "Kelvo/Http/UserAgent.h"
#include "Kelvo/Object.h"
#include "Ovrel/Stub.h"
#include "Ovrel/Soap/SoapStubAdapter.h"
#include "PyCppOvrel/PropertyCollectorService.h"
#include "PyCppOvrel/SessionStubAdapter.h"
#include "Zun/Types.h"

namespace PyCppOvrel {

class SoapConnection : public Kelvo::ObjectImpl {
public:
   static constexpr const char* kLocalPath = "/sdk";
   static constexpr const char* kLocalHost = "127.0.0.1";

   // Connections made afterwards use the port; those already made keep theirs.
   static void SetLocalHttpPort(int port);
   static int GetLocalHttpPort();

   // The process's connection for the namespace of a type library's
   // ostraNamespaceId. Throws Kelvo::NotFoundException for an id no
   // registered namespace has, or a namespace without release versions.
   static Kelvo::Ref<SoapConnection> GetLocalZunServiceConnection(int32_t namespaceId);

   // For tests only (see above): from now on the namespace's local
   // connection uses adapter; null goes back to SOAP. A connection handed
   // out before keeps what it had.
   static void SetLocalStubAdapterForTests(int32_t namespaceId, Kelvo::Ref<Ovrel::StubAdapter> adapter);

   const std::string& GetNamespace() const { return _ns; }
   int GetPort() const { return _port; }
   const Kelvo::Ref<Ovrel::StubAdapter>& GetStubAdapter() const { return _stubAdapter; }
   // The SOAP adapter under the session (null on a test connection).
   Ovrel::Soap::SoapStubAdapter* GetSoapStubAdapter() const { return _soapAdapter.get(); }
   // The session of the daemon's own (null on a test connection).
   SessionStubAdapter* GetSession() const { return _session.get(); }
   // A stub for the reference, of the reference's own managed type, on this
   // connection, narrowed to T. A reference of an unknown managed type, or
   // a stub that is not a T, throws Kelvo::TypeMismatchException.
   Kelvo::Ref<Ovrel::Stub> CreateStubFor(Ovrel::MoRef* ref, Ovrel::RequestContext* context) const;
   template <class T>
   Kelvo::Ref<T> CreateStub(Ovrel::MoRef* ref, Ovrel::RequestContext* context = nullptr) const {
      Kelvo::Ref<T> typed = Kelvo::DynamicCast<T>(CreateStubFor(ref, context));
      if (!typed) ThrowStubMismatch(ref);
      return typed;
   }
   // A stub of the manager's service instance (id "ServiceInstance") whose
   // calls carry context (may be null). Throws Kelvo::NotFoundException when
   // the namespace has no service-instance type.
   Kelvo::Ref<Ovrel::Stub> GetServiceInstance(Ovrel::RequestContext* context) const;
   // The manager's service content (RetrieveServiceContent on the service
   // instance of the namespace, or of the manager's own namespace when the
   // connection's namespace has none). Asked once; kept until Disconnect.
   // Throws what the call throws.
   Kelvo::Ref<Zun::ServiceContent> GetServiceInstanceContent();
   // The connection's property-collector service, made on first use for the
   // service content's property collector with a second HTTP connection for
   // its waits. Throws Kelvo::NotFoundException when the manager names no
   // property collector, and what GetServiceInstanceContent throws.
   Kelvo::Ref<PropertyCollectorService> GetPropertyCollectorService();
   // Options of property-collector services made afterwards (tests shorten them).
   static void SetPropertyCollectorOptions(const PropertyCollectorService::Options& options);

   // Closes the kept HTTP connections and forgets the manager's session
   // cookie; the next call connects anew. Stops and drops the
   // property-collector service and forgets the service content.
   void Disconnect();

   std::string ToString() const override;

private:
   [[noreturn]] static void ThrowStubMismatch(Ovrel::MoRef* ref);
   static Kelvo::Ref<SoapConnection> MakeLocalConnection(
      int32_t namespaceId, int port, std::map<int32_t, Kelvo::Ref<SoapConnection>>& byNamespace,
      const std::map<int32_t, Kelvo::Ref<Ovrel::StubAdapter>>& testAdapters);
   SoapConnection(std::string ns, int port, Kelvo::Ref<Kelvo::Http::UserAgent> agent,
                  Kelvo::Ref<Ovrel::StubAdapter> stubAdapter);

   std::string _ns;
   int _port;
   std::mutex _mutex;
   Kelvo::Ref<Zun::ServiceContent> _content;
   Kelvo::Ref<PropertyCollectorService> _collectorService;
   Kelvo::Ref<Kelvo::Http::UserAgent> _agent;  // none with a test adapter
   Kelvo::Ref<Ovrel::StubAdapter> _stubAdapter;
   Kelvo::Ref<Ovrel::Soap::SoapStubAdapter> _soapAdapter;
   Kelvo::Ref<SessionStubAdapter> _session;
};

}  // namespace PyCppOvrel
