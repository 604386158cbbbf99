#include "PyCppOvrel/SoapConnection.h"

#include <atomic>
#include <map>
#include <mutex>

#include "Kelvo/Exception.h"
#include "Ovrel/MoRef.h"
#include "Ovrel/ServiceUserAgent.h"
#include "Ovrel/Soap/SoapStubAdapter.h"
#include "Ovrel/Type.h"
#include "Ovrel/VersionMap.h"

using Kelvo::Ref;

namespace PyCppOvrel {

namespace {

const char kServiceInstanceId[] = "ServiceInstance";

std::atomic<int> gLocalHttpPort{0};

struct Connections {
   std::mutex mutex;
   std::map<int32_t, Ref<SoapConnection>> byNamespace;
};

Connections& GetConnections() {
   static Connections* connections = new Connections();
   return *connections;
}

std::string NamespaceOf(int32_t namespaceId) {
   const Ovrel::OstraVersions* record = Ovrel::VersionMap::Get().GetRecordById(namespaceId);
   if (!record || !record->ns) throw Kelvo::NotFoundException("No namespace has the id " + std::to_string(namespaceId));
   return record->ns;
}

}  // namespace

void SoapConnection::SetLocalHttpPort(int port) { gLocalHttpPort.store(port); }

int SoapConnection::GetLocalHttpPort() { return gLocalHttpPort.load(); }

Ref<SoapConnection> SoapConnection::GetLocalZunServiceConnection(int32_t namespaceId) {
   int port = GetLocalHttpPort();
   Connections& connections = GetConnections();
   std::lock_guard<std::mutex> guard(connections.mutex);
   Ref<SoapConnection>& slot = connections.byNamespace[namespaceId];
   if (slot && slot->_port == port) return slot;

   std::string ns = NamespaceOf(namespaceId);
   std::vector<Ovrel::Version*> releases = Ovrel::VersionMap::Get().GetAllEnabledVersions(ns, false);
   if (releases.empty()) throw Kelvo::NotFoundException("The namespace '" + ns + "' has no release version");
   Ref<Kelvo::Http::UserAgent> agent(new Ovrel::ServiceUserAgent(
      Kelvo::Http::CreateHttpUserAgent(Kelvo::Http::CreateTCPConnectionSpec(kLocalHost, port, nullptr, {}), nullptr),
      kLocalPath));
   Ref<Ovrel::StubAdapter> stubAdapter = Ovrel::Soap::CreateSoapStubAdapter(agent, kLocalPath, releases.front());
   slot = new SoapConnection(ns, port, agent, stubAdapter);
   return slot;
}

SoapConnection::SoapConnection(std::string ns, int port, Ref<Kelvo::Http::UserAgent> agent,
                               Ref<Ovrel::StubAdapter> stubAdapter)
   : _ns(std::move(ns)), _port(port), _agent(std::move(agent)), _stubAdapter(std::move(stubAdapter)) {}

Ref<Ovrel::Stub> SoapConnection::GetServiceInstance(Ovrel::RequestContext* context) const {
   auto* type = dynamic_cast<Ovrel::ManagedObjectType*>(
      Ovrel::TypeMap::Get().GetTypeNoLock(_ns + "." + kServiceInstanceId));
   if (!type) throw Kelvo::NotFoundException("The namespace '" + _ns + "' has no service instance");
   Ref<Ovrel::Stub> stub;
   type->CreateStub(Ovrel::MakeMoRef(type, kServiceInstanceId).get(), _stubAdapter.get(), context, stub);
   return stub;
}

void SoapConnection::Disconnect() {
   _agent->Close();
   Ref<Kelvo::Http::CookieStore> cookies = _agent->GetCookieStore();
   if (cookies)
      for (const Ref<Kelvo::Http::Cookie>& cookie : cookies->GetAll()) cookies->Remove(cookie->GetName());
}

std::string SoapConnection::ToString() const {
   return "local SOAP connection to " + std::string(kLocalHost) + ":" + std::to_string(_port) + kLocalPath + " (" +
          _ns + ")";
}

}  // namespace PyCppOvrel
