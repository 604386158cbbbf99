// A client service: what a client needs to speak to one API namespace of a
// server. It holds the namespace, the user agent (an Ovrel::ServiceUserAgent
// names the service path; any other agent speaks to "/"), the logger of the
// connection and the versions the client may speak, which start empty. Stub
// adapters are made on it (Ovrel::CreateSoapStubAdapter,
// Ovrel/Soap/SoapStubAdapter.h). Safe to use from several threads.
#pragma once

#include <string>
#include <vector>

#include "Kelvo/Http/UserAgent.h"
#include "Kelvo/Service/Logger.h"
#include "Ovrel/VersionMap.h"

namespace Ovrel {

class OstraService : public virtual Kelvo::Object {
public:
   virtual const std::string& GetNamespace() const = 0;
   virtual Kelvo::Ref<Kelvo::Http::UserAgent> GetUserAgent() const = 0;
   // The service path: the path of a ServiceUserAgent, else "/".
   virtual std::string GetPath() const = 0;
   // The service's logger, or the default logger when none was given.
   virtual Kelvo::Ref<Kelvo::Service::Logger> GetLogger() const = 0;

   virtual bool HasVersions() const = 0;
   virtual std::vector<Version*> GetVersions() const = 0;
   // Throws Kelvo::InvalidArgumentException for a null version.
   virtual void SetVersions(const std::vector<Version*>& versions) = 0;
};

// Throws Kelvo::InvalidArgumentException for an empty namespace or no agent.
Kelvo::Ref<OstraService> CreateOstraService(const std::string& ns, const Kelvo::Ref<Kelvo::Http::UserAgent>& userAgent,
                                            Kelvo::Service::Logger* logger);

}  // namespace Ovrel
