// Echo calls per second with 1, 8 and 64 keep-alive connections (one per
// benchmark thread) on a Unix socket: the framework's HTTP service with a
// handler that answers at once, against a minimal Boost.Beast echo server
// with an I/O thread per CPU given. Each case runs free (every CPU of the
// process) and pinned (servers on two CPUs, clients on two others; see
// CpuPinning.h); the console output ends with the ratios to Beast.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <memory>
#include <mutex>

#include "BeastEchoServer.h"
#include "EchoRun.h"
#include "RatioReporter.h"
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
   KelvoServer(const std::string& path, bool) {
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
   BeastServer(const std::string& path, bool pinned)
      : BeastEchoServer(path, pinned ? ZeltaBench::Cpus().serverCount : ZeltaBench::AllCpuCount()) {}
};

template <class Server>
void RunEcho(benchmark::State& state, const char* name, bool pinned) {
   ZeltaBench::RunEcho<Server>(state, "/tmp/zelta-http-bench-", name, Request(), pinned);
}

void BM_KelvoHttpEcho(benchmark::State& state, bool pinned) { RunEcho<KelvoServer>(state, "kelvo", pinned); }
void BM_BeastEcho(benchmark::State& state, bool pinned) { RunEcho<BeastServer>(state, "beast", pinned); }

ZELTA_ECHO_BENCHMARK(BM_KelvoHttpEcho);
ZELTA_ECHO_BENCHMARK(BM_BeastEcho);

}  // namespace

int main(int argc, char** argv) {
   int status = RunBenchmarksWithRatios(argc, argv, {"BM_BeastEcho"}, [] {});
   ZeltaBench::StopEchoServers();
   return status;
}
