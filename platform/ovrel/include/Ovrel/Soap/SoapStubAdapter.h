// A stub adapter that calls a remote SOAP server over the framework's HTTP
// user agent: every call is POSTed to the path with the SOAPAction of the
// adapter's version; the request context's entries (operation id, span
// context) travel as header entries. The user agent's cookie store keeps the
// server's session cookie, so calls after the first share its session.
//
// Each call waits at most the adapter's time-out; an HTTP failure (connect,
// TLS, time-out, framing) is thrown as Kelvo::Http::HttpException, a SOAP
// fault as its class's exception. Calls run one at a time on the user agent.
// StartInvoke performs the call on the calling thread and hands the callback
// a completed item.
#pragma once

#include <cstdint>
#include <string>

#include "Kelvo/Http/UserAgent.h"
#include "Ovrel/Stub.h"
#include "Ovrel/Soap/Wire.h"

namespace Ovrel {
namespace Soap {

class SoapStubAdapter : public StubAdapter {
public:
   virtual Kelvo::Ref<Kelvo::Http::UserAgent> GetUserAgent() const = 0;
   virtual Version* GetVersion() const = 0;
   virtual void SetTimeoutUs(int64_t timeoutUs) = 0;
   virtual int64_t GetTimeoutUs() const = 0;
};

Kelvo::Ref<SoapStubAdapter> CreateSoapStubAdapter(const Kelvo::Ref<Kelvo::Http::UserAgent>& userAgent,
                                                  const std::string& path, Version* version,
                                                  const Limits& limits = Limits());

}  // namespace Soap
}  // namespace Ovrel
