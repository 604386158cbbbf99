/*
 * Builds and caches one SOAP connection per namespace id to the local service on a settable HTTP
 * port, and logs in with the daemon's local credentials when needed. GetLocalZunServiceConnection
 * takes the process-wide connections lock. MakeLocalConnection then either reuses the cached
 * connection or builds an HTTP agent, a SOAP adapter for the namespace's release versions, and a
 * SessionStubAdapter. That adapter's login and liveness callbacks reach the session manager
 * through the same agent, so the session cookie lands in its store. An adapter a test registers
 * for a namespace replaces the SOAP path. Each connection caches its service content and property
 * collector service under its own mutex; Disconnect drops both, closes the agent and clears its
 * cookies.
 */
#include "PyCppOvrel/SoapConnection.h"

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>

#include "Kelvo/Exception.h"
#include "Ovrel/MoRef.h"
#include "Ovrel/OstraService.h"
#include "Ovrel/ServiceUserAgent.h"
#include "Ovrel/Soap/SoapStubAdapter.h"
#include "Ovrel/Type.h"
#include "Ovrel/VersionMap.h"
#include "Ovrel/Soap/HttpAdapter.h"
#include "PyCppOvrel/LocalCredentials.h"

using Kelvo::Ref;

namespace PyCppOvrel {

namespace {

// Id of the root managed object; it is also appended to the namespace name to find that
// namespace's ServiceInstance type.
const char kServiceInstanceId[] = "ServiceInstance";

// Read at each connection request and 0 until SetLocalHttpPort is called. The cached connection is
// reused only while its port matches, so changing this makes the next request build a new one.
std::atomic<int> gLocalHttpPort{0};

// Guards gCollectorOptions, which a property collector service copies once when it is built; later
// changes never reach services already built.
std::mutex gOptionsMutex;
PropertyCollectorService::Options gCollectorOptions;


// Per-namespace caches shared by all callers and guarded by mutex: the built connections, and the
// adapters tests put in place of the SOAP path.
struct Connections {
   std::mutex mutex;
   std::map<int32_t, Ref<SoapConnection>> byNamespace;
   std::map<int32_t, Ref<Ovrel::StubAdapter>> testAdapters;
};

Connections& GetConnections() {
   // Never deleted, so its destructor never runs and calls made while statics are torn down still
   // find the maps.
   static Connections* connections = new Connections();
   return *connections;
}

// An unknown id, or a record without a namespace name, throws NotFoundException instead of
// yielding an empty name.
std::string NamespaceOf(int32_t namespaceId) {
   const Ovrel::OstraVersions* record = Ovrel::VersionMap::Get().GetRecordById(namespaceId);
   if (!record || !record->ns) throw Kelvo::NotFoundException("No namespace has the id " + std::to_string(namespaceId));
   return record->ns;
}

// Finds the session manager by asking the root service instance on adapter for its content. Each
// call is a new remote retrieval, and content that names no session manager throws.
Ref<Zun::SessionManagerStub> SessionManagerOn(Ovrel::StubAdapter* adapter) {
   Ref<Zun::ServiceInstanceStub> instance(new Zun::ServiceInstanceStub(
      Ovrel::MakeMoRef(Ovrel::GetMoType<Zun::ServiceInstance>(), kServiceInstanceId).get(), adapter, nullptr));
   Ref<Zun::ServiceContent> content;
   instance->RetrieveServiceContent(content);
   if (!content || !content->sessionManager)
      throw Kelvo::NotFoundException("The manager names no session manager");
   return Ref<Zun::SessionManagerStub>(new Zun::SessionManagerStub(content->sessionManager.get(), adapter, nullptr));
}

// The daemon's own login; false without credentials. A login whose answer
// sets no session cookie has failed.
bool LogInLocally(Ovrel::StubAdapter* adapter, Kelvo::Http::CookieStore* cookies) {
   LocalCredentials credentials;
   try {
      // Without credentials this returns false before any remote call is made.
      if (!ReadLocalCredentials(credentials)) return false;
   } catch (const Kelvo::SystemException& e) {
      // the daemon's own shortage: its login did not go out
      const int error = e.GetErrorCode();
      // Running out of descriptors or memory is reported as HttpNotSentException with a retry
      // hint; any other system error propagates unchanged.
      if (error == EMFILE || error == ENFILE || error == ENOMEM)
         throw Kelvo::Http::HttpNotSentException(std::string("The daemon's login was not sent: ") + e.what() +
                                                 "; try again later");
      throw;
   }
   Ref<Zun::UserSession> session;
   // The returned session is not inspected; success is judged only from the cookie store below.
   SessionManagerOn(adapter)->Login(credentials.userName, credentials.password, Kelvo::Optional<std::string>(),
                                    session);
   Ref<Kelvo::Http::Cookie> cookie;
   // cookies is the agent's store, which the login answer fills. A missing store, a missing cookie
   // or an empty value all throw rather than return false.
   if (!cookies || !cookies->Get(Ovrel::Soap::kSessionCookie, cookie) || !cookie || cookie->GetValue().empty())
      throw Kelvo::InvalidStateException("The manager's login answer for '" + credentials.userName +
                                         "' carries no session cookie");
   return true;
}

// Asks the manager for the session matching the cookies this adapter's agent sends; every call is
// a remote request.
bool IsLocalSessionAlive(Ovrel::StubAdapter* adapter) {
   Ref<Zun::UserSession> session;
   SessionManagerOn(adapter)->GetCurrentSession(session);
   return bool(session);
}

// A SOAP adapter speaking the namespace's release versions over agent.
Ref<Ovrel::Soap::SoapStubAdapter> MakeSoapAdapter(const std::string& ns, const Ref<Kelvo::Http::UserAgent>& agent) {
   // An empty version list throws before any service is created.
   std::vector<Ovrel::Version*> releases = Ovrel::VersionMap::Get().GetAllEnabledVersions(ns, false);
   if (releases.empty()) throw Kelvo::NotFoundException("The namespace '" + ns + "' has no release version");
   Ref<Ovrel::OstraService> service = Ovrel::CreateOstraService(ns, agent, nullptr);
   service->SetVersions(releases);
   return Ovrel::CreateSoapStubAdapter(service.get(), nullptr, -1, std::nullopt, std::nullopt);
}

}  // namespace

// Atomic, so any thread may set the port; existing connections only notice it at their next
// lookup.
void SoapConnection::SetLocalHttpPort(int port) { gLocalHttpPort.store(port); }

int SoapConnection::GetLocalHttpPort() { return gLocalHttpPort.load(); }

// The port is read before locking. The lock then covers both the lookup and any build, so
// concurrent callers for one namespace get the same connection.
Ref<SoapConnection> SoapConnection::GetLocalZunServiceConnection(int32_t namespaceId) {
   int port = GetLocalHttpPort();
   Connections& connections = GetConnections();
   std::lock_guard<std::mutex> guard(connections.mutex);
   return MakeLocalConnection(namespaceId, port, connections.byNamespace, connections.testAdapters);
}

// Under the connections' lock.
Ref<SoapConnection> SoapConnection::MakeLocalConnection(
   int32_t namespaceId, int port, std::map<int32_t, Ref<SoapConnection>>& byNamespace,
   const std::map<int32_t, Ref<Ovrel::StubAdapter>>& testAdapters) {
   // operator[] inserts an empty slot for a new id, and the reference lets the assignments below
   // fill the cache. If a build throws, the slot stays empty and the next call tries again.
   Ref<SoapConnection>& slot = byNamespace[namespaceId];
   auto test = testAdapters.find(namespaceId);
   // A test adapter takes precedence. The cached connection is replaced only when it wraps a
   // different adapter; test connections carry no agent, so the port plays no part here.
   if (test != testAdapters.end()) {
      if (!slot || slot->_stubAdapter != test->second)
         slot = new SoapConnection(NamespaceOf(namespaceId), port, nullptr, test->second);
      return slot;
   }
   // Reused only if the port is unchanged and the connection has an agent. A leftover test
   // connection is therefore rebuilt as a SOAP connection once its test adapter is removed.
   if (slot && slot->_port == port && slot->_agent) return slot;

   std::string ns = NamespaceOf(namespaceId);
   Ref<Kelvo::Http::UserAgent> agent(new Ovrel::ServiceUserAgent(
      Kelvo::Http::CreateHttpUserAgent(Kelvo::Http::CreateTCPConnectionSpec(kLocalHost, port, nullptr, {}), nullptr),
      kLocalPath));
   Ref<Ovrel::Soap::SoapStubAdapter> soapAdapter = MakeSoapAdapter(ns, agent);
   // The same adapter viewed as a plain StubAdapter; soapAdapter is kept separately because
   // GetPropertyCollectorService needs its version.
   Ref<Ovrel::StubAdapter> inner(soapAdapter.get());
   // The login speaks the manager's own namespace, on this connection's agent
   // and so into its cookies.
   Ref<Ovrel::StubAdapter> manager = inner;
   // For any other namespace, a second adapter speaks the ostra namespace on the same agent. The
   // login therefore goes through that namespace, and the cookie it receives is sent on inner's
   // calls too.
   if (namespaceId != Zun::ostraNamespaceId) manager = MakeSoapAdapter(NamespaceOf(Zun::ostraNamespaceId), agent);
   Ref<Kelvo::Http::CookieStore> cookies = agent->GetCookieStore();
   // The lambdas hold the manager adapter and cookie store by Ref, so the callbacks keep them
   // alive after this function returns.
   Ref<SessionStubAdapter> session(new SessionStubAdapter(
      inner, [manager, cookies] { return LogInLocally(manager.get(), cookies.get()); },
      [manager] { return IsLocalSessionAlive(manager.get()); }));
   // The connection's adapter is the session wrapper, so every stub built from this connection
   // goes through it.
   Ref<SoapConnection> made(new SoapConnection(ns, port, agent, Ref<Ovrel::StubAdapter>(session.get())));
   made->_soapAdapter = soapAdapter;
   made->_session = session;
   slot = made;
   return made;
}

void SoapConnection::SetLocalStubAdapterForTests(int32_t namespaceId, Ref<Ovrel::StubAdapter> adapter) {
   Connections& connections = GetConnections();
   std::lock_guard<std::mutex> guard(connections.mutex);
   if (adapter) connections.testAdapters[namespaceId] = std::move(adapter);
   else connections.testAdapters.erase(namespaceId);
}

// A null agent marks a connection built around a test adapter; GetPropertyCollectorService,
// Disconnect and ToString branch on it.
SoapConnection::SoapConnection(std::string ns, int port, Ref<Kelvo::Http::UserAgent> agent,
                               Ref<Ovrel::StubAdapter> stubAdapter)
   : _ns(std::move(ns)), _port(port), _agent(std::move(agent)), _stubAdapter(std::move(stubAdapter)) {}

// A null ref, or a ref whose type is not registered, throws TypeMismatchException naming the type
// (empty for a null ref).
Ref<Ovrel::Stub> SoapConnection::CreateStubFor(Ovrel::MoRef* ref, Ovrel::RequestContext* context) const {
   Ovrel::ManagedObjectType* type = ref ? ref->GetMoType() : nullptr;
   if (!type)
      throw Kelvo::TypeMismatchException("No managed type '" + (ref ? ref->GetTypeName() : std::string()) +
                                         "' for a stub");
   Ref<Ovrel::Stub> stub;
   type->CreateStub(ref, _stubAdapter.get(), context, stub);
   return stub;
}

// Expects a non-null ref, whose id and type name it reads for the message.
void SoapConnection::ThrowStubMismatch(Ovrel::MoRef* ref) {
   throw Kelvo::TypeMismatchException("The object " + ref->GetId() + " of type '" + ref->GetTypeName() +
                                      "' is not of the expected type");
}

Ref<Ovrel::Stub> SoapConnection::GetServiceInstance(Ovrel::RequestContext* context) const {
   // Uses the namespace's own ServiceInstance type, looked up without the type map's lock, and
   // throws if the namespace defines none.
   auto* type = dynamic_cast<Ovrel::ManagedObjectType*>(
      Ovrel::TypeMap::Get().GetTypeNoLock(_ns + "." + kServiceInstanceId));
   if (!type) throw Kelvo::NotFoundException("The namespace '" + _ns + "' has no service instance");
   Ref<Ovrel::Stub> stub;
   type->CreateStub(Ovrel::MakeMoRef(type, kServiceInstanceId).get(), _stubAdapter.get(), context, stub);
   return stub;
}

// The lock is released during the remote call, so two threads may both fetch. The first to store
// wins, and both return the stored content.
Ref<Zun::ServiceContent> SoapConnection::GetServiceInstanceContent() {
   {
      std::lock_guard<std::mutex> g(_mutex);
      if (_content) return _content;
   }
   Ovrel::TypeMap& types = Ovrel::TypeMap::Get();
   auto* type = dynamic_cast<Ovrel::ManagedObjectType*>(types.GetTypeNoLock(_ns + "." + kServiceInstanceId));
   // Falls back to the base ServiceInstance type when the namespace's type is missing or does not
   // derive from it, because the stub built below is a Zun::ServiceInstanceStub.
   if (!type || !type->IsA(Ovrel::GetMoType<Zun::ServiceInstance>()))
      type = Ovrel::GetMoType<Zun::ServiceInstance>();
   Ref<Zun::ServiceInstanceStub> instance(
      new Zun::ServiceInstanceStub(Ovrel::MakeMoRef(type, kServiceInstanceId).get(), _stubAdapter.get(), nullptr));
   Ref<Zun::ServiceContent> content;
   instance->RetrieveServiceContent(content);
   if (!content) throw Kelvo::NotFoundException("The manager answered no service content");
   std::lock_guard<std::mutex> g(_mutex);
   if (!_content) _content = content;
   return _content;
}

// Only property collector services built after this call see the new options.
void SoapConnection::SetPropertyCollectorOptions(const PropertyCollectorService::Options& options) {
   std::lock_guard<std::mutex> g(gOptionsMutex);
   gCollectorOptions = options;
}

// Cached the same way as the service content; a thread that loses the race drops the service it
// built, unused.
Ref<PropertyCollectorService> SoapConnection::GetPropertyCollectorService() {
   {
      std::lock_guard<std::mutex> g(_mutex);
      if (_collectorService) return _collectorService;
   }
   Ref<Zun::ServiceContent> content = GetServiceInstanceContent();
   if (!content->propertyCollector) throw Kelvo::NotFoundException("The manager names no property collector");
   PropertyCollectorService::Options options;
   {
      std::lock_guard<std::mutex> g(gOptionsMutex);
      options = gCollectorOptions;
   }
   // Test connections, which have no agent, make their wait calls on the regular adapter.
   Ref<Ovrel::StubAdapter> waitAdapter = _stubAdapter;
   if (_agent) {
      // A connection with an agent gets a second user agent for wait calls. It is built from its
      // own connection spec but shares the main agent's cookie store, so it carries the same
      // session.
      Ref<Kelvo::Http::UserAgent> agent(new Ovrel::ServiceUserAgent(
         Kelvo::Http::CreateHttpUserAgent(Kelvo::Http::CreateTCPConnectionSpec(kLocalHost, _port, nullptr, {}),
                                          _agent->GetCookieStore()),
         kLocalPath));
      Ovrel::Soap::SoapStubAdapter* soapAdapter = _soapAdapter.get();
      Ref<Ovrel::OstraService> service = Ovrel::CreateOstraService(_ns, agent, nullptr);
      // The wait service speaks only the single version reported by this connection's SOAP
      // adapter.
      service->SetVersions({soapAdapter ? soapAdapter->GetVersion() : nullptr});
      // The value is (maxWaitSeconds + 30) seconds expressed in microseconds; for example, 60
      // gives 90'000'000. It is widened to int64_t before multiplying so it cannot overflow int.
      waitAdapter = Ovrel::CreateSoapStubAdapter(service.get(), nullptr, -1,
                                                 (int64_t(options.maxWaitSeconds) + 30) * 1'000'000, std::nullopt);
   }
   Ref<PropertyCollectorService> service(
      new PropertyCollectorService(content->propertyCollector, _stubAdapter, waitAdapter, options, content));
   std::lock_guard<std::mutex> g(_mutex);
   if (!_collectorService) _collectorService = service;
   return _collectorService;
}

// Detaches the cached service under the lock but stops it after the lock is released, so Stop
// never runs while _mutex is held. Clearing _content makes the next use fetch the content again.
void SoapConnection::Disconnect() {
   Ref<PropertyCollectorService> service;
   {
      std::lock_guard<std::mutex> g(_mutex);
      service.Attach(_collectorService.Detach());
      _content = nullptr;
   }
   if (service) service->Stop();
   if (!_agent) return;
   // After closing, every cookie is removed by name and the session adapter is told to forget its
   // session.
   _agent->Close();
   Ref<Kelvo::Http::CookieStore> cookies = _agent->GetCookieStore();
   if (cookies)
      for (const Ref<Kelvo::Http::Cookie>& cookie : cookies->GetAll()) cookies->Remove(cookie->GetName());
   if (_session) _session->ForgetSession();
}

std::string SoapConnection::ToString() const {
   // Connections without an agent wrap a test adapter.
   if (!_agent) return "local test connection (" + _ns + ")";
   return "local SOAP connection to " + std::string(kLocalHost) + ":" + std::to_string(_port) + kLocalPath + " (" +
          _ns + ")";
}

}  // namespace PyCppOvrel
