// Stub adapters that speak to a host's own agent. The manager announces
// each host's agent in the host's summary (agentUrl, serverGuid); the
// summary is read once through the local manager connection, and one
// adapter per host is kept for the process: SOAP over the framework's HTTP
// user agent to the agent URL, in the manager API's newest release version,
// carrying the host's server identity for references to the host's objects.
//
// An "https://" agent is verified: its certificate must chain to a trusted
// authority and name the URL's host (name or IP address). The manager's
// host data carries no certificate thumbprint, so the trusted authorities
// are the system's trust store, or only those of the hosts' CA file when
// one is set (the daemon's "ssl/hostsCaFile"). There is no unverified mode.
// A host whose certificate fails is refused on each call with a fault
// naming the host; the adapter is kept, so a host that gets a good
// certificate is reached again without a restart.
#pragma once

#include <memory>
#include <string>

#include "Kelvo/Http/Types.h"
#include "Kelvo/Object.h"
#include "Ovrel/MoRef.h"
#include "Ovrel/Soap/SoapStubAdapter.h"
#include "Ovrel/Stub.h"

namespace PyCppOvrel {

class HostStubAdapter : public Ovrel::StubAdapter, public Kelvo::ObjectImpl {
public:
   HostStubAdapter(std::string hostId, std::string agentUrl, std::string serverGuid,
                   Kelvo::Ref<Ovrel::Soap::SoapStubAdapter> soapAdapter);

   const std::string& GetHostId() const { return _hostId; }
   const std::string& GetAgentUrl() const { return _agentUrl; }
   // The host's server identity: the serverGuid of references to its objects.
   const std::string& GetServerGuid() const { return _serverGuid; }
   const Kelvo::Ref<Ovrel::Soap::SoapStubAdapter>& GetSoapAdapter() const { return _soapAdapter; }

   void Invoke(Ovrel::MoRef* ref, Ovrel::ManagedMethod* method, std::vector<Kelvo::Ref<Ovrel::Any>>& args,
               Kelvo::Ref<Ovrel::Any>& result, Ovrel::RequestContext* context) override;
   void StartInvoke(Ovrel::MoRef* ref, Ovrel::ManagedMethod* method, const std::vector<Kelvo::Ref<Ovrel::Any>>& args,
                    Ovrel::RequestContext* context, const Ovrel::InvokeCallback& callback,
                    Kelvo::Ref<Kelvo::System::ScheduledItem>& item) override;

   std::string ToString() const override;

private:
   // Transport failures (connection, TLS handshake, time-out) name the host.
   // e with the host named, of e's kind (not sent, or failed).
   std::unique_ptr<Kelvo::Http::HttpException> NameHost(const Kelvo::Http::HttpException& e) const;

   std::string _hostId, _agentUrl, _serverGuid;
   Kelvo::Ref<Ovrel::Soap::SoapStubAdapter> _soapAdapter;
};

class HostManager {
public:
   // Forgets every kept adapter (the daemon's start).
   static void Init();
   // PEM file of the authorities trusted for "https://" agents; "" (the
   // default) trusts the system's store. Applies to adapters made after it.
   static void SetHostCaFile(const std::string& caFile);
   // The host's adapter, made on first use from the host's summary. Throws
   // Kelvo::InvalidArgumentException for a null or non-host reference, or
   // an agent URL that is not "http[s]://host[:port][/path]";
   // Kelvo::NotFoundException when the summary names no agent; and what the
   // summary read throws (a fault, an HTTP failure).
   static Kelvo::Ref<HostStubAdapter> GetHostStubAdapter(Ovrel::MoRef* host);
};

}  // namespace PyCppOvrel
