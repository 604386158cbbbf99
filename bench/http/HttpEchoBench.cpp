// Echo calls per second with 1, 8 and 64 keep-alive connections (one per
// benchmark thread) on a Unix socket: the framework's HTTP service with a
// handler that answers at once, against a minimal Boost.Beast echo server on
// two I/O threads (the framework's default ioThreads).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <memory>
#include <mutex>

#include "BeastEchoServer.h"
#include "EchoRun.h"
#include "Kelvo/Http/HttpSvc.h"
#include "test/RawClient.h"

namespace {

const std::string kBody(300, 'x');

std::string Request() {
   return "POST /sdk HTTP/1.1\r\nHost: localhost\r\nContent-Type: text/xml; charset=utf-8\r\n"
          "SOAPAction: \"urn:zelta/1.0\"\r\nContent-Length: " +
          std::to_string(kBody.size()) + "\r\n\r\n" + kBody;
}

class EchoHandler : public Kelvo::Http::RequestHandlerMixin, public Kelvo::ObjectImpl {
public:
   void HandlePost(Kelvo::Http::Request* request, Kelvo::Http::Response* response) override {
      response->SetContentType("text/xml", "utf-8");
      response->Write(request->GetBody());
      response->Complete();
   }
};

class KelvoServer {
public:
   explicit KelvoServer(const std::string& path) {
      ::unlink(path.c_str());
      _svc = Kelvo::Http::CreateHttpSvc(Kelvo::System::CreateUnixServerSocket(path, 0), nullptr,
                                        Kelvo::Http::GetDefaultResponseHeadersDefinitions());
      _svc->SetDefaultHandler(Kelvo::Ref<EchoHandler>(new EchoHandler()));
      _svc->Start();
   }
   ~KelvoServer() { _svc->Stop(); }

private:
   Kelvo::Ref<Kelvo::Http::HttpSvc> _svc;
};

struct BeastServer : BeastEchoServer {
   explicit BeastServer(const std::string& path) : BeastEchoServer(path, 2) {}
};

template <class Server>
void RunEcho(benchmark::State& state, const char* name) {
   ZeltaBench::RunEcho<Server>(state, "/tmp/zelta-http-bench-", name, Request());
}

void BM_KelvoHttpEcho(benchmark::State& state) { RunEcho<KelvoServer>(state, "kelvo"); }
void BM_BeastEcho(benchmark::State& state) { RunEcho<BeastServer>(state, "beast"); }

BENCHMARK(BM_KelvoHttpEcho)->Threads(1)->Threads(8)->Threads(64)->UseRealTime();
BENCHMARK(BM_BeastEcho)->Threads(1)->Threads(8)->Threads(64)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
   benchmark::Initialize(&argc, argv);
   if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
   benchmark::RunSpecifiedBenchmarks();
   ZeltaBench::StopEchoServers();
   benchmark::Shutdown();
   return 0;
}
