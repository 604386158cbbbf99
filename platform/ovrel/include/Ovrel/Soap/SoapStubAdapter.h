// A stub adapter that calls a remote SOAP server over the framework's HTTP
// user agent: every call is POSTed to the path with the SOAPAction of the
// adapter's version; the request context's entries (operation id, span
// context) travel as header entries. The user agent's cookie store keeps the
// server's session cookie, so calls after the first share its session.
//
// Each call waits at most the adapter's time-out; an HTTP failure (connect,
// TLS, time-out, framing) is thrown as Kelvo::Http::HttpException, a SOAP
// fault as its class's exception. Calls run at once, each on a connection of
// the user agent's own (Kelvo/Http/UserAgent.h).
// A result filter, when given, sees every answer before the caller does.
//
// StartInvoke copies what the call needs (the reference, the arguments, the
// request context), starts the call on the framework thread pool and returns
// at once; its item is an Ovrel::PooledInvoke (Ovrel/PooledInvoke.h: the
// callback's exactly-once outcome, Cancel, and a Wait that never depends on
// a free pool thread). Failures of the callback are logged on the adapter's
// logger.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Kelvo/Http/UserAgent.h"
#include "Ovrel/OstraService.h"
#include "Ovrel/Stub.h"
#include "Ovrel/Soap/Wire.h"

namespace Ovrel {

// Applied by a stub adapter to every answer, before its caller sees it.
class ResultFilter : public virtual Kelvo::Object {
public:
   // May put another value into replacement; leaving it keeps value.
   virtual void Filter(MoRef* ref, ManagedMethod* method, Any* value, Kelvo::Ref<Any>& replacement) = 0;
};

namespace Soap {

class SoapStubAdapter : public StubAdapter {
public:
   virtual Kelvo::Ref<Kelvo::Http::UserAgent> GetUserAgent() const = 0;
   virtual Version* GetVersion() const = 0;
   virtual const Limits& GetLimits() const = 0;
   virtual void SetTimeoutUs(int64_t timeoutUs) = 0;
   virtual int64_t GetTimeoutUs() const = 0;
};

// An adapter for one path and version, with the user agent's default
// time-out and no result filter.
Kelvo::Ref<SoapStubAdapter> CreateSoapStubAdapter(const Kelvo::Ref<Kelvo::Http::UserAgent>& userAgent,
                                                  const std::string& path, Version* version,
                                                  const Limits& limits = Limits());

}  // namespace Soap

// An adapter on a client service: its user agent, path and logger, and the
// newest of its versions (VersionMap::GetNewest: the version that builds on
// the most of the others), which it speaks for every call.
//
// The optional values, each unset or -1 for the default:
// - answerLimitBytes caps the size of an answer body (default: the reader's
//   64 MiB; the user agent never takes more than that either);
// - callTimeoutUs is the time-out of each call (default: the user agent's
//   60 s);
// - answerDepthLimit caps the element nesting of an answer (default 128).
// Any other value below 1 is a Kelvo::InvalidArgumentException. A service
// that carries no version yet raises Kelvo::InvalidStateException.
Kelvo::Ref<Soap::SoapStubAdapter> CreateSoapStubAdapter(OstraService* service, ResultFilter* resultFilter,
                                                        std::optional<int64_t> answerLimitBytes,
                                                        std::optional<int64_t> callTimeoutUs,
                                                        std::optional<int64_t> answerDepthLimit);

}  // namespace Ovrel
