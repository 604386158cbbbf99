// A plug-in for tests. Its section "plugins/ZeltaTestSvc" steers it:
// "failIn" names a hook ("init", "start", "stop") that throws, and
// "stopResult" is what _Stop answers (default true). With "tlsPipeName" it
// serves HTTPS on that Unix socket with the server's "internal-ssl-ctx",
// answering "ok", and follows "/server/sslReset" as the SOAP tunnel does.
#include "Kelvo/Exception.h"
#include "Kelvo/Http/HttpSvc.h"
#include "Kelvo/Service/App.h"
#include "Kelvo/Service/Channel.h"
#include "Kelvo/Ssl/SSLContext.h"
#include "ZeltaMgmt/SvcPlugin.h"

namespace {

class ZeltaTestSvc : public ZeltaMgmt::SvcPlugin {
public:
   ZeltaTestSvc() : SvcPlugin("ZeltaTestSvc", "4.5.6") {}

protected:
   // _failIn must be read before FailIf("init"), so a failing init still reads the whole section
   // first. A missing section is logged and then thrown.
   void _Init() override {
      Kelvo::Ref<Kelvo::Service::ConfigSection> section;
      if (!Kelvo::Service::GetApp()->GetConfigSection("plugins/ZeltaTestSvc", section)) {
         Kelvo::Service::Log(_logger, Kelvo::Service::kLogError, "Failed to get config view!");
         throw Kelvo::InternalErrorException("Failed to get config");
      }
      _failIn = section->GetString("failIn", "");
      _stopResult = section->GetBool("stopResult", true);
      _tlsPipeName = section->GetString("tlsPipeName", "");
      FailIf("init");
   }
   void _Start() override {
      FailIf("start");
      // FailIf comes first, so a "start" failure opens no socket and makes no subscription.
      if (!_tlsPipeName.empty()) StartTls();
   }
   bool _Stop(int64_t) override {
      // Throws before anything is torn down, so a "stop" failure leaves the TLS service and the
      // subscription running.
      FailIf("stop");
      if (_reset) _reset->Close();
      if (_tlsSvc) _tlsSvc->Stop();
      _reset = nullptr;
      _tlsSvc = nullptr;
      // Once cleared, a later reset message finds no socket and changes nothing.
      _tlsSocket.Store(nullptr);
      return _stopResult;
   }

private:
   class OkHandler : public Kelvo::Http::RequestHandlerMixin, public Kelvo::ObjectImpl {
   public:
      void HandleGet(Kelvo::Http::Request*, Kelvo::Http::Response* response) override {
         response->Write("ok");
         response->Complete();
      }
   };

   void StartTls() {
      Kelvo::Ref<ZeltaTestSvc> self(this);
      // Ignores messages that are not SSLContexts, and resets that arrive before the socket is
      // stored or after it is cleared.
      auto onReset = [self](Kelvo::Service::ChannelReader*, Kelvo::Object* message) {
         auto* context = dynamic_cast<Kelvo::Ssl::SSLContext*>(message);
         Kelvo::Ref<Kelvo::Ssl::TLSServerSocket> socket = self->_tlsSocket.Load();
         if (!context || !socket) return;
         socket->SetContext(Kelvo::Ref<Kelvo::Ssl::SSLContext>(context));
         Kelvo::Service::Log(self->_logger, Kelvo::Service::kLogInfo, "Updated SSL context for the test TLS endpoint.");
      };
      // The subscription comes before the socket exists, so a reset in that gap is dropped. If the
      // lookup below throws, the subscription is still in _reset.
      _reset = Kelvo::Service::GetApp()->Subscribe("/server/sslReset", onReset, nullptr);
      Kelvo::Ref<Kelvo::Object> found;
      if (!Kelvo::Service::GetApp()->LookupObject("internal-ssl-ctx", found))
         throw Kelvo::NotInitializedException("SSL context is uninitialized");
      Kelvo::Ref<Kelvo::Ssl::SSLContext> context = Kelvo::DynamicCast<Kelvo::Ssl::SSLContext>(found);
      if (!context) throw Kelvo::TypeMismatchException("internal-ssl-ctx is no SSL context");
      Kelvo::Ref<Kelvo::Ssl::TLSServerSocket> socket =
         context->WrapServerSocket(Kelvo::System::CreateUnixServerSocket(_tlsPipeName, Kelvo::System::kOwnerOnly));
      // Stored atomically because onReset loads it while _Stop may clear it.
      _tlsSocket.Store(socket);
      _tlsSvc = Kelvo::Http::CreateHttp1OnlySvc(socket, _logger, Kelvo::Http::EnableAllDefaultResponseHeadersDefinitions());
      _tlsSvc->SetDefaultHandler(Kelvo::Ref<OkHandler>(new OkHandler()));
      _tlsSvc->Start();
   }

   void FailIf(const char* hook) {
      // An empty _failIn matches no hook name, so by default nothing throws.
      if (_failIn == hook) throw Kelvo::InvalidStateException(std::string("ZeltaTestSvc fails in ") + hook);
   }
   std::string _failIn;
   bool _stopResult = true;
   std::string _tlsPipeName;
   Kelvo::Ref<Kelvo::Service::ChannelReader> _reset;
   Kelvo::Ref<Kelvo::Http::HttpSvc> _tlsSvc;
   Kelvo::AtomicRef<Kelvo::Ssl::TLSServerSocket> _tlsSocket;
};

}  // namespace

ZELTA_PLUGIN_ENTRY(ZeltaTestSvc, ZeltaTestSvc)
