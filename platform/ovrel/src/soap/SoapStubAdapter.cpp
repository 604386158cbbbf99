#include "Ovrel/Soap/SoapStubAdapter.h"

#include <atomic>

#include "Ovrel/Soap/ClientCodec.h"

namespace Ovrel {
namespace Soap {

namespace {

using Kelvo::Ref;

class CompletedItem : public Kelvo::System::ScheduledItem, public Kelvo::ObjectImpl {
public:
   bool Cancel() override { return false; }
};

class SoapStubAdapterImpl : public SoapStubAdapter, public Kelvo::ObjectImpl {
public:
   SoapStubAdapterImpl(Ref<Kelvo::Http::UserAgent> agent, std::string path, Version* version, Limits limits)
      : _agent(std::move(agent)), _path(std::move(path)), _version(version), _limits(limits) {}

   void Invoke(MoRef* ref, ManagedMethod* method, std::vector<Ref<Any>>& args, Ref<Any>& result,
               RequestContext* context) override {
      if (!ref || !method) throw Kelvo::InvalidArgumentException("A SOAP call needs an object and a method");
      EncodedCall call = EncodeCall(_version, ref, method, args, context);
      Kelvo::Http::ClientRequest request;
      request.method = "POST";
      request.target = _path;
      request.headers = {{"Content-Type", kContentType}, {"SOAPAction", "\"" + call.soapAction + "\""}};
      request.body = std::move(call.body);
      request.timeoutUs = _timeoutUs.load();
      Kelvo::Http::ClientResponse response = _agent->Send(request);
      result = DecodeAnswer(response.status, response.body, method, _limits);
   }

   void StartInvoke(MoRef* ref, ManagedMethod* method, const std::vector<Ref<Any>>& args, RequestContext* context,
                    const InvokeCallback& callback, Ref<Kelvo::System::ScheduledItem>& item) override {
      item = new CompletedItem();
      std::vector<Ref<Any>> copy(args);
      Ref<Any> result;
      try {
         Invoke(ref, method, copy, result, context);
      } catch (Kelvo::Exception& e) {
         if (callback) callback(item.get(), &e, nullptr);
         return;
      }
      if (callback) callback(item.get(), nullptr, result.get());
   }

   Ref<Kelvo::Http::UserAgent> GetUserAgent() const override { return _agent; }
   Version* GetVersion() const override { return _version; }
   void SetTimeoutUs(int64_t timeoutUs) override { _timeoutUs = timeoutUs; }
   int64_t GetTimeoutUs() const override { return _timeoutUs; }
   std::string ToString() const override {
      return "SOAP stub adapter to " + _agent->GetConnectionSpec()->GetDescription() + _path;
   }

private:
   Ref<Kelvo::Http::UserAgent> _agent;
   std::string _path;
   Version* _version;
   Limits _limits;
   std::atomic<int64_t> _timeoutUs{Kelvo::Http::ClientRequest().timeoutUs};
};

}  // namespace

Ref<SoapStubAdapter> CreateSoapStubAdapter(const Ref<Kelvo::Http::UserAgent>& userAgent, const std::string& path,
                                           Version* version, const Limits& limits) {
   if (!userAgent || !version) throw Kelvo::InvalidArgumentException("A SOAP stub adapter needs a user agent and a version");
   return Ref<SoapStubAdapter>(new SoapStubAdapterImpl(userAgent, path.empty() ? "/" : path, version, limits));
}

}  // namespace Soap
}  // namespace Ovrel
