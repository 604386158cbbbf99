/*
 * Provides a client adapter that sends each managed-object call as a SOAP POST through an HTTP
 * user agent and decodes the answer into the result. Invoke encodes the call, posts it to the
 * configured path with the current timeout, and decodes the reply under the size and depth limits.
 * An optional filter may then replace the result. StartInvoke passes this adapter to
 * StartPooledInvoke for asynchronous calls. One factory builds an adapter from explicit parts; the
 * other builds one from a client service, after checking its optional limits and picking its
 * newest version.
 */
#include "Ovrel/Soap/SoapStubAdapter.h"

#include <atomic>
#include <climits>

#include "Ovrel/PooledInvoke.h"
#include "Ovrel/Soap/ClientCodec.h"

namespace Ovrel {
namespace Soap {

namespace {

using Kelvo::Ref;

class SoapStubAdapterImpl : public SoapStubAdapter, public Kelvo::ObjectImpl {
public:
   SoapStubAdapterImpl(Ref<Kelvo::Http::UserAgent> agent, std::string path, Version* version, Limits limits,
                       Ref<ResultFilter> filter, Ref<Kelvo::Service::Logger> logger)
      : _agent(std::move(agent)),
        _path(path.empty() ? "/" : std::move(path)),
        _version(version),
        _limits(limits),
        _filter(std::move(filter)),
        _logger(std::move(logger)) {
      // Both are required because Invoke and ToString use them without null checks.
      if (!_agent || !_version)
         throw Kelvo::InvalidArgumentException("A SOAP stub adapter needs a user agent and a version");
   }

   void Invoke(MoRef* ref, ManagedMethod* method, std::vector<Ref<Any>>& args, Ref<Any>& result,
               RequestContext* context) override {
      if (!ref || !method) throw Kelvo::InvalidArgumentException("A SOAP call needs an object and a method");
      EncodedCall call = EncodeCall(_version, ref, method, args, context);
      Kelvo::Http::ClientRequest request;
      request.method = "POST";
      request.target = _path;
      // The SOAPAction header wraps the encoded action in double quotes.
      request.headers = {{"Content-Type", kContentType}, {"SOAPAction", "\"" + call.soapAction + "\""}};
      request.body = std::move(call.body);
      // The timeout is read on every call, so a SetTimeoutUs from another thread affects only
      // later calls.
      request.timeoutUs = _timeoutUs.load();
      Kelvo::Http::ClientResponse response = _agent->Send(request);
      // DecodeAnswer gets the HTTP status along with the body, and its value is assigned to result
      // before any filtering.
      result = DecodeAnswer(response.status, response.body, method, _limits);
      // The filter sees the unfiltered result through a temporary reference, which keeps that
      // object alive even if the filter overwrites result.
      if (_filter) _filter->Filter(ref, method, Ref<Any>(result).get(), result);
   }

   void StartInvoke(MoRef* ref, ManagedMethod* method, const std::vector<Ref<Any>>& args, RequestContext* context,
                    const InvokeCallback& callback, Ref<Kelvo::System::ScheduledItem>& item) override {
      StartPooledInvoke(this, ref, method, args, context, callback, _logger.get(), item);
   }

   Ref<Kelvo::Http::UserAgent> GetUserAgent() const override { return _agent; }
   Version* GetVersion() const override { return _version; }
   const Limits& GetLimits() const override { return _limits; }
   void SetTimeoutUs(int64_t timeoutUs) override { _timeoutUs = timeoutUs; }
   int64_t GetTimeoutUs() const override { return _timeoutUs; }
   std::string ToString() const override {
      return "SOAP stub adapter to " + _agent->GetConnectionSpec()->GetDescription() + _path;
   }

private:
   const Ref<Kelvo::Http::UserAgent> _agent;
   const std::string _path;
   Version* const _version;
   const Limits _limits;
   const Ref<ResultFilter> _filter;
   const Ref<Kelvo::Service::Logger> _logger;
   // Starts at the HTTP client's default request timeout.
   std::atomic<int64_t> _timeoutUs{Kelvo::Http::ClientRequest().timeoutUs};
};

// The value given, or fallback when it is unset or -1.
int64_t OptionalOr(const std::optional<int64_t>& value, int64_t fallback, int64_t most, const char* name) {
   // Any value outside 1 to most throws, with the name and the value in the message. For example,
   // 0 or -5 throws, while 30 with most at INT_MAX is returned.
   if (!value || *value == -1) return fallback;
   if (*value < 1 || *value > most)
      throw Kelvo::InvalidArgumentException(std::string(name) + ": " + std::to_string(*value));
   return *value;
}

}  // namespace

Ref<SoapStubAdapter> CreateSoapStubAdapter(const Ref<Kelvo::Http::UserAgent>& userAgent, const std::string& path,
                                           Version* version, const Limits& limits) {
   // Adapters made this way have no result filter and use the default logger.
   return Ref<SoapStubAdapter>(
      new SoapStubAdapterImpl(userAgent, path, version, limits, nullptr, Kelvo::Service::Logger::sDefaultLogger));
}

}  // namespace Soap

Kelvo::Ref<Soap::SoapStubAdapter> CreateSoapStubAdapter(OstraService* service, ResultFilter* resultFilter,
                                                        std::optional<int64_t> answerLimitBytes,
                                                        std::optional<int64_t> callTimeoutUs,
                                                        std::optional<int64_t> answerDepthLimit) {
   if (!service) throw Kelvo::InvalidArgumentException("A SOAP stub adapter needs a client service");
   // Limits start from their defaults, and each one is overridden only when a value is given.
   Soap::Limits limits;
   limits.maxBodyBytes = size_t(Soap::OptionalOr(answerLimitBytes, int64_t(limits.maxBodyBytes), INT64_MAX, "answerLimitBytes"));
   limits.maxDepth = int(Soap::OptionalOr(answerDepthLimit, limits.maxDepth, INT_MAX, "answerDepthLimit"));
   // The timeout is checked here but applied after construction, through SetTimeoutUs.
   int64_t timeoutUs = Soap::OptionalOr(callTimeoutUs, Kelvo::Http::ClientRequest().timeoutUs, INT64_MAX, "callTimeoutUs");
   // The newest of the service's versions is used, and a service with no version is an error.
   Version* version = VersionMap::Get().GetNewest(service->GetVersions());
   if (!version)
      throw Kelvo::InvalidStateException("The client service '" + service->GetNamespace() + "' carries no version");
   Kelvo::Ref<Soap::SoapStubAdapter> adapter(new Soap::SoapStubAdapterImpl(
      service->GetUserAgent(), service->GetPath(), version, limits, resultFilter, service->GetLogger()));
   adapter->SetTimeoutUs(timeoutUs);
   return adapter;
}

}  // namespace Ovrel
