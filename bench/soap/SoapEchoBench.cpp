// Echo calls per second through the whole SOAP stack over loopback TCP
// (framework HTTP service, SOAP handler, the daemon's adapter server and its
// work queue, the method, the response writer) against a gSOAP echo server
// with a thread per connection and a plain Boost.Beast HTTP echo with an I/O
// thread per CPU given (it echoes the request envelope), at 1, 8 and 64
// keep-alive connections, in one run, each case free (every CPU of the
// process) and pinned (servers on two CPUs, clients on two others; see
// CpuPinning.h); the console output ends with each case's ratios to both.
// Each client thread holds one connection and sends one call at a time and
// sends back the session cookie it was given. The counters are the server
// side's per call (CallCounters.h).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "HttpTestSupport.h"
#include "BeastEcho.h"
#include "CallCounters.h"
#include "CpuPinning.h"
#include "RatioReporter.h"
#include "Kelvo/Service/App.h"
#include "Kelvo/System/Socket.h"
#include "Ovrel/Soap/ClientCodec.h"
#include "Ovrel/Soap/HttpAdapter.h"
#include "Ovrel/VersionMap.h"
#include "TestSupport.h"
#include "ZeltaMgmt/ThreadPoolDefaults.h"
#include "ZeltaOvrel/AdapterServerImpl.h"
#include "echo.nsmap"
#include "soapH.h"
#include "ThreadPerConnection.h"

using Kelvo::Ref;

int ns__echo(soap*, std::string text, std::string& result) {
   result = std::move(text);
   return SOAP_OK;
}

namespace {

const char kText[] = "hello, echo";

std::string Post(const std::string& action, const std::string& body) {
   return "POST /sdk HTTP/1.1\r\nHost: localhost\r\nContent-Type: text/xml; charset=utf-8\r\nSOAPAction: \"" +
          action + "\"\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

class EchoService : public ServiceImpl {
public:
   using ServiceImpl::ServiceImpl;
   std::string Echo(const std::string& text) override { return text; }
};


// The daemon's stack on a loopback port.
struct DaemonServer {
   DaemonServer() {
      std::string dir = "/tmp/soap-echo-bench-" + std::to_string(::getpid());
      Kelvo::Service::SetAppInfo("soap-echo-bench", "1.0.0", "1");
      Ref<Kelvo::Service::Config> config = Kelvo::Service::CreateScratchConfig();
      config->GetRoot()->SetString("log/directory", dir);
      config->GetRoot()->SetString("log/level", "error");
      config->GetRoot()->SetBool("log/outputToConsole", false);
      // the daemon's thread-pool defaults
      const ZeltaMgmt::ThreadPoolDefaults pool = ZeltaMgmt::DefaultThreadPoolSizes(get_nprocs());
      config->GetRoot()->SetInt("kelvo/threadPool/minThreads", pool.minThreads);
      config->GetRoot()->SetInt("kelvo/threadPool/maxThreads", pool.maxThreads);
      config->GetRoot()->SetInt("kelvo/threadPool/ioThreads", pool.ioThreads);
      Kelvo::Service::CreateApp(config);
      Ovrel::InitializeStaticTypes();
      server = new ZeltaOvrel::AdapterServerImpl(1000);
      service = new EchoService("svc-1");
      server->RegisterObject(service.get());
      http = KelvoHttpTest::CreateLoopbackHttpSvc(port);
      soap = Ovrel::Soap::CreateSoapServiceOnHttp(nullptr, http, "/sdk", nullptr);
      adapter = Ovrel::Soap::CreateHttpAdapter(nullptr, "", server.get(), soap.get());
      adapter->EnableServiceAPI("ovt", true);
      http->Start();
      adapter->Start();
      Ref<Ovrel::Any> arg(new Ovrel::Primitive<std::string>(kText));
      Ref<Ovrel::MoRef> self(new Ovrel::MoRef("ovt.Service", "svc-1"));
      request = Post("urn:ovt/1.0", Ovrel::Soap::EncodeCall(Ovrel::VersionMap::Get().Find("ovt.version.unstable"),
                                                           self.get(), Ovrel::GetMoType<Ovt::Service>()->GetMethod("echo"),
                                                           {arg}, nullptr)
                                        .body);
   }

   Ref<ZeltaOvrel::AdapterServerImpl> server;
   Ref<EchoService> service;
   Ref<Kelvo::Http::HttpSvc> http;
   Ref<Ovrel::Soap::SoapService> soap;
   Ref<Ovrel::Soap::Adapter> adapter;
   int port = 0;
   std::string request;
};

// gSOAP with a thread per connection.
struct GsoapServer {
   GsoapServer() {
      port = StartGsoapThreadPerConnection();
      std::string body =
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope "
         "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:ns=\"urn:echo\"><SOAP-ENV:Body>"
         "<ns:echo><text>" + std::string(kText) + "</text></ns:echo></SOAP-ENV:Body></SOAP-ENV:Envelope>";
      request = Post("", body);
   }

   int port = 0;
   std::string request;
};

template <class Server>
Server& Get();

// A plain Beast echo with an I/O thread per CPU given.
template <bool pinned>
struct BeastServer {
   BeastServer()
      : echo(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0),
             pinned ? ZeltaBench::Cpus().serverCount : ZeltaBench::AllCpuCount()),
        port(echo.LocalEndpoint().port()),
        request(Get<DaemonServer>().request) {}

   BeastEcho<boost::asio::ip::tcp> echo;
   int port;
   std::string request;
};

template <class Server>
Server& Get() {
   static std::once_flag once;
   static Server* server;
   std::call_once(once, [] { server = new Server(); });
   return *server;
}

// The request with the session cookie of an answer added, as a client that
// keeps cookies sends it (the request unchanged when the answer sets none).
std::string WithCookieOf(const std::string& answer, const std::string& request) {
   size_t at = answer.find("Set-Cookie: ");
   if (at == std::string::npos) return request;
   size_t end = answer.find_first_of(";\r", at);
   std::string cookie = "Cookie: " + answer.substr(at + 12, end - at - 12) + "\r\n";
   return std::string(request).insert(request.find("\r\n") + 2, cookie);
}

template <class Server>
void Echo(benchmark::State& state, bool pinned) {
   Server& server = Get<Server>();
   if (pinned) ZeltaBench::PinClient();
   KelvoHttpTest::RawClient client(server.port);
   std::string request = server.request;
   bool first = true;
   ZeltaBench::CallCounters counters(state);
   for (auto _ : state) {
      client.Send(request);
      std::string answer = client.ReadAnswers(1);
      if (answer.compare(0, 12, "HTTP/1.1 200") != 0 || answer.find(kText) == std::string::npos) {
         std::fprintf(stderr, "no echo; the answer was:\n%s\n", answer.c_str());
         state.SkipWithError("no echo");
         break;
      }
      if (first) request = WithCookieOf(answer, request);
      first = false;
   }
   counters.Report(state);
   state.SetItemsProcessed(state.iterations());
}

void BM_DaemonSoapEcho(benchmark::State& state, bool pinned) { Echo<DaemonServer>(state, pinned); }
void BM_GsoapEcho(benchmark::State& state, bool pinned) { Echo<GsoapServer>(state, pinned); }
void BM_BeastEcho(benchmark::State& state, bool pinned) {
   pinned ? Echo<BeastServer<true>>(state, true) : Echo<BeastServer<false>>(state, false);
}

ZELTA_ECHO_BENCHMARK(BM_DaemonSoapEcho);
ZELTA_ECHO_BENCHMARK(BM_GsoapEcho);
ZELTA_ECHO_BENCHMARK(BM_BeastEcho);

}  // namespace

int main(int argc, char** argv) { return RunBenchmarksWithRatios(argc, argv, {"BM_GsoapEcho", "BM_BeastEcho"}, [] {}); }
