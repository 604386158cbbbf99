/*
 * Gives callers a stub adapter that sends SOAP calls straight to a host's own agent instead of
 * through the local manager. GetHostStubAdapter checks that the reference is a HostSystem and
 * looks it up in a process-wide cache keyed by host id. On a miss, MakeAdapter reads the host
 * summary over the local manager connection and parses its agent URL. For https it builds a
 * verifying TLS context from the CA file set by SetHostCaFile, then wraps a new SOAP adapter in a
 * HostStubAdapter. That wrapper rewrites HTTP errors from synchronous and asynchronous calls so
 * that their messages name the host and URL. One mutex guards both the cache and the CA file path;
 * Init empties the cache.
 */
#include "PyCppOvrel/HostManager.h"

#include <map>
#include <mutex>

#include "Kelvo/Exception.h"
#include "Kelvo/Http/Types.h"
#include "Kelvo/Ssl/SSLContext.h"
#include "Ovrel/ServiceUserAgent.h"
#include "Ovrel/Type.h"
#include "PyCppOvrel/SoapConnection.h"
#include "Zun/Types.h"

using Kelvo::Ref;

namespace PyCppOvrel {

namespace {

// Defaults describe a plain http agent: port 80 and path "/" when the URL gives neither.
struct AgentAddress {
   bool tls = false;
   std::string host;
   int port = 80;
   std::string path = "/";
};

// Every parse failure ends here, as an InvalidArgumentException that quotes the host id and the
// whole URL.
[[noreturn]] void RefuseUrl(const std::string& hostId, const std::string& url) {
   throw Kelvo::InvalidArgumentException("Host " + hostId + " announces an agent URL this binding cannot use: '" +
                                         url + "'");
}

// "http[s]://host[:port][/path]" with host a name, an IPv4 address or a
// bracketed IPv6 address.
AgentAddress ParseAgentUrl(const std::string& hostId, const std::string& url) {
   static const std::string kPlain = "http://", kTls = "https://";
   AgentAddress address;
   std::string rest;
   if (url.compare(0, kPlain.size(), kPlain) == 0) {
      rest = url.substr(kPlain.size());
   } else if (url.compare(0, kTls.size(), kTls) == 0) {
      rest = url.substr(kTls.size());
      address.tls = true;
      address.port = 443;
   } else {
      RefuseUrl(hostId, url);
   }
   size_t slash = rest.find('/');
   // With no slash, substr(0, npos) keeps the whole rest as the authority.
   std::string authority = rest.substr(0, slash);
   if (slash != std::string::npos) address.path = rest.substr(slash);
   std::string port;
   if (!authority.empty() && authority[0] == '[') {
      size_t close = authority.find(']');
      if (close == std::string::npos) RefuseUrl(hostId, url);
      // The host is taken from between the brackets, and only ":port" may follow them.
      address.host = authority.substr(1, close - 1);
      std::string after = authority.substr(close + 1);
      if (!after.empty()) {
         if (after[0] != ':') RefuseUrl(hostId, url);
         port = after.substr(1);
      }
   } else {
      // Splits at the first colon, so an unbracketed "fe80::1" gives host "fe80" and port ":1",
      // which the digit check below refuses.
      size_t colon = authority.find(':');
      address.host = authority.substr(0, colon);
      if (colon != std::string::npos) port = authority.substr(colon + 1);
   }
   // A '@' is refused so that user info is never taken as part of the host.
   if (address.host.empty() || address.host.find('@') != std::string::npos) RefuseUrl(hostId, url);
   // The port must be one to five digits, which keeps stoi from overflowing, and must lie in
   // 1..65535. An empty port after a colon ("h1:") is refused, and so are "h1:0" and "h1:70000".
   if (!port.empty() || authority.find(':') != std::string::npos) {
      if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
         RefuseUrl(hostId, url);
      address.port = std::stoi(port);
      if (address.port < 1 || address.port > 65535) RefuseUrl(hostId, url);
   }
   return address;
}

// The cache maps host id to adapter; the mutex also guards caFile.
struct Adapters {
   std::mutex mutex;
   std::map<std::string, Ref<HostStubAdapter>> byHost;
   std::string caFile;
};

Adapters& GetAdapters() {
   // Allocated once and never freed, so the cache stays usable even while static objects are being
   // destroyed.
   static Adapters* adapters = new Adapters();
   return *adapters;
}

// Returns a copy taken under the lock, so a concurrent SetHostCaFile cannot change it mid-read.
std::string HostCaFile() {
   Adapters& adapters = GetAdapters();
   std::lock_guard<std::mutex> guard(adapters.mutex);
   return adapters.caFile;
}

// Reads the host summary through the local manager and throws NotFound when the agent URL is unset
// or empty. The new SOAP service uses the local adapter's version both for its namespace and as
// its only version.
Ref<HostStubAdapter> MakeAdapter(Ovrel::MoRef* host) {
   Ref<SoapConnection> local = SoapConnection::GetLocalZunServiceConnection(Zun::ostraNamespaceId);
   Ref<Zun::HostSystem::Summary> summary;
   Zun::HostSystemStub(host, local->GetStubAdapter().get(), nullptr).GetSummary(summary);
   if (!summary || !summary->agentUrl.IsSet() || summary->agentUrl.GetValue().empty())
      throw Kelvo::NotFoundException("Host " + host->GetId() + " announces no agent");
   const std::string& url = summary->agentUrl.GetValue();
   AgentAddress address = ParseAgentUrl(host->GetId(), url);
   Ovrel::Soap::SoapStubAdapter* localSoap = local->GetSoapStubAdapter();
   if (!localSoap) throw Kelvo::InternalErrorException("The local manager connection does not speak SOAP");
   Ref<Kelvo::Ssl::SSLContext> tls;
   if (address.tls) {
      try {
         Kelvo::Ssl::CreateVerifyingClientContext(HostCaFile(), tls);
      } catch (const Kelvo::IOException& e) {
         throw Kelvo::IOException("Host " + host->GetId() + ": " + e.what());
      }
   }
   Ref<Kelvo::Http::UserAgent> agent(new Ovrel::ServiceUserAgent(
      Kelvo::Http::CreateHttpUserAgent(Kelvo::Http::CreateTCPConnectionSpec(address.host, address.port, tls, {}),
                                       nullptr),
      address.path));
   Ref<Ovrel::OstraService> service =
      Ovrel::CreateOstraService(localSoap->GetVersion()->GetNamespace(), agent, nullptr);
   service->SetVersions({localSoap->GetVersion()});
   Ref<Ovrel::Soap::SoapStubAdapter> soap =
      Ovrel::CreateSoapStubAdapter(service.get(), nullptr, -1, std::nullopt, std::nullopt);
   // An unset server GUID becomes ""; it only appears in ToString.
   std::string guid = summary->serverGuid.IsSet() ? summary->serverGuid.GetValue() : std::string();
   return Ref<HostStubAdapter>(new HostStubAdapter(host->GetId(), url, guid, soap));
}

}  // namespace

HostStubAdapter::HostStubAdapter(std::string hostId, std::string agentUrl, std::string serverGuid,
                                 Ref<Ovrel::Soap::SoapStubAdapter> soapAdapter)
   : _hostId(std::move(hostId)),
     _agentUrl(std::move(agentUrl)),
     _serverGuid(std::move(serverGuid)),
     _soapAdapter(std::move(soapAdapter)) {}

// Builds new exception text "Host h at url: message". A not-sent exception keeps its subclass;
// every other HTTP exception becomes a plain HttpException.
std::unique_ptr<Kelvo::Http::HttpException> HostStubAdapter::NameHost(const Kelvo::Http::HttpException& e) const {
   std::string text = "Host " + _hostId + " at " + _agentUrl + ": " + e.what();
   // a request that never left stays one: the daemon's own shortage, not the host's failure
   if (dynamic_cast<const Kelvo::Http::HttpNotSentException*>(&e))
      return std::make_unique<Kelvo::Http::HttpNotSentException>(std::move(text));
   return std::make_unique<Kelvo::Http::HttpException>(std::move(text));
}

void HostStubAdapter::Invoke(Ovrel::MoRef* ref, Ovrel::ManagedMethod* method, std::vector<Ref<Ovrel::Any>>& args,
                             Ref<Ovrel::Any>& result, Ovrel::RequestContext* context) {
   try {
      _soapAdapter->Invoke(ref, method, args, result, context);
   } catch (const Kelvo::Http::HttpException& e) {
      // Throws the renamed exception in place of the original one.
      NameHost(e)->Throw();
   }
}

void HostStubAdapter::StartInvoke(Ovrel::MoRef* ref, Ovrel::ManagedMethod* method,
                                  const std::vector<Ref<Ovrel::Any>>& args, Ovrel::RequestContext* context,
                                  const Ovrel::InvokeCallback& callback, Ref<Kelvo::System::ScheduledItem>& item) {
   // The lambda holds a reference to this adapter, so it stays alive until the callback has run
   // even if the caller drops its own reference.
   Ref<HostStubAdapter> self(this);
   auto named = [self, callback](Kelvo::System::ScheduledItem* done, Kelvo::Exception* error, Ovrel::Any* result) {
      // Only HTTP errors are renamed. withHost is destroyed as soon as the callback returns, and
      // other errors pass through unchanged.
      if (auto* http = dynamic_cast<Kelvo::Http::HttpException*>(error)) {
         std::unique_ptr<Kelvo::Http::HttpException> withHost = self->NameHost(*http);
         callback(done, withHost.get(), result);
      } else {
         callback(done, error, result);
      }
   };
   try {
      _soapAdapter->StartInvoke(ref, method, args, context, named, item);
   } catch (const Kelvo::Http::HttpException& e) {
      NameHost(e)->Throw();
   }
}

std::string HostStubAdapter::ToString() const {
   return "stub adapter of host " + _hostId + " at " + _agentUrl + " (server " + _serverGuid + ")";
}

// Empties the adapter cache; the CA file setting is kept.
void HostManager::Init() {
   Adapters& adapters = GetAdapters();
   std::lock_guard<std::mutex> guard(adapters.mutex);
   adapters.byHost.clear();
}

void HostManager::SetHostCaFile(const std::string& caFile) {
   Adapters& adapters = GetAdapters();
   std::lock_guard<std::mutex> guard(adapters.mutex);
   adapters.caFile = caFile;
}

// Rejects a null reference, an empty id, an unknown type, and any type that is not HostSystem or a
// subtype of it.
Ref<HostStubAdapter> HostManager::GetHostStubAdapter(Ovrel::MoRef* host) {
   if (!host || host->GetId().empty()) throw Kelvo::InvalidArgumentException("A host stub adapter needs a host");
   auto* type = dynamic_cast<Ovrel::ManagedObjectType*>(Ovrel::TypeMap::Get().GetTypeNoLock(host->GetTypeName()));
   if (!type || !type->IsA(Ovrel::GetMoType<Zun::HostSystem>()))
      throw Kelvo::InvalidArgumentException("'" + host->GetTypeName() + ":" + host->GetId() + "' is not a host");
   Adapters& adapters = GetAdapters();
   {
      std::lock_guard<std::mutex> guard(adapters.mutex);
      auto it = adapters.byHost.find(host->GetId());
      if (it != adapters.byHost.end()) return it->second;
   }
   // The summary is read without the lock, so a slow manager holds up no
   // other host's callers; of racing first callers, the first adapter kept wins.
   Ref<HostStubAdapter> made = MakeAdapter(host);
   std::lock_guard<std::mutex> guard(adapters.mutex);
   // operator[] creates an empty slot on a miss; if another caller filled it first, that adapter
   // is returned and this one is dropped.
   Ref<HostStubAdapter>& slot = adapters.byHost[host->GetId()];
   if (!slot) slot = made;
   return slot;
}

}  // namespace PyCppOvrel
