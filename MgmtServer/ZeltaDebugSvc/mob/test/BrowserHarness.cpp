// The managed-object browser in a process of its own for browser tests: the
// daemon's core against a manager on the loopback host, the browser on a
// loopback port, and two test objects: "zeltaDebugSystem" (an ovt.Service
// whose content names the other) and "provider-1" (an ovt.Provider).
//
// Usage: mob_browser_harness MANAGER_PORT BROWSER_PORT LOG_DIR
// Prints "ready" once the browser listens; stops when standard input ends.
#include <cstdio>
#include <iostream>
#include <string>

#include "Kelvo/Service/App.h"
#include "Kelvo/Service/Config.h"
#include "Ovrel/AdapterServer.h"
#include "Ovt/Types.h"
#include "TestSupport.h"
#include "ZeltaMgmtPrivChecker.h"
#include "ZeltaMgmtServer.h"
#include "ZeltaMobServer.h"

namespace {

using Kelvo::Ref;

class ProviderImpl : public Ovt::Provider, public Ovrel::ManagedObjectImpl {
public:
   explicit ProviderImpl(const std::string& id) : Ovrel::ManagedObjectImpl(id) {}
   std::string Ping() override { return "pong"; }
};

}  // namespace

int main(int argc, char** argv) {
   if (argc != 4) {
      std::fprintf(stderr, "usage: %s MANAGER_PORT BROWSER_PORT LOG_DIR\n", argv[0]);
      return 1;
   }
   const int managerPort = std::stoi(argv[1]);
   const std::string browserPort = argv[2];

   Kelvo::Service::SetAppInfo("mob-browser-harness", "1.0.0", "1");
   Ref<Kelvo::Service::Config> config = Kelvo::Service::CreateScratchConfig();
   Ref<Kelvo::Service::ConfigSection> root = config->GetRoot();
   root->SetString("log/directory", argv[3]);
   root->SetString("log/level", "trivia");
   root->SetBool("log/outputToConsole", false);
   Kelvo::Service::CreateApp(config);

   Ref<ZeltaMgmtServer> server = ZeltaMgmtServer::GetInstance();
   server->Init("zelta", managerPort);
   server->Start();
   ZeltaMgmtPrivChecker::GetInstance()->Enable(
      [](Ovrel::MoRef*, Ovrel::ManagedMethod*, const ZeltaMgmtPrivChecker::Arguments&) {});

   Ref<ServiceImpl> debugSystem(new ServiceImpl(ZeltaMobServer::kRootObjectId));
   debugSystem->content = new Ovt::Holder();
   debugSystem->content->name = "<script>alert(1)</script>";
   debugSystem->content->password = "content-secret";
   debugSystem->content->target = new Ovrel::MoRef("ovt.Provider", "provider-1");
   Ref<ProviderImpl> provider(new ProviderImpl("provider-1"));
   server->RegisterObject(debugSystem.get());
   server->RegisterObject(provider.get());

   // Without the debug plug-in: a server of its own with the plug-in's settings.
   Ref<Kelvo::Service::ConfigSection> settings(new Kelvo::Service::ConfigSection("MobServer"));
   settings->SetBool("enable", true);
   settings->SetString("port", browserPort);
   Ref<ZeltaMobServer> browser(new ZeltaMobServer(settings));
   browser->Start(false);
   if (!browser->IsStarted()) {
      std::fprintf(stderr, "the browser did not start\n");
      return 2;
   }
   std::cout << "ready" << std::endl;
   std::string line;
   while (std::getline(std::cin, line)) {
   }
   browser->Stop();
   server->Stop();
   Kelvo::Service::FlushLogs();
   std::fflush(nullptr);
   std::_Exit(0);
}
