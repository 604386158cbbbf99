/*
 * Runs the REST/JSON service plug-in. _Start reads its config section, creates a work queue and an
 * I/O thread that runs the shared io_context, builds the provider from the registered interfaces
 * plus those from configured metadata files, and starts the server on the configured pipe name.
 * _Stop waits a bounded time for the server's accept loop, stops the io_context and empties the
 * registration list, so ZeltaTovanLib_RegisterInterface calls must come before _Start for their
 * interfaces to be served.
 */
#include "src/ZeltaTovanSvcPlugin.h"

#include <boost/asio/executor_work_guard.hpp>

#include "Kelvo/Exception.h"
#include "Kelvo/Service/App.h"
#include "ZeltaTovan/RegisterInterface.h"
#include "src/KelvoWrapLogger.h"
#include "src/WorkQueueEnqueuer.h"

#ifndef ZELTA_PRODUCT_VERSION
#define ZELTA_PRODUCT_VERSION "0.0.0"
#endif

namespace ZeltaTovan {

using Kelvo::Service::kLogError;
using Kelvo::Service::kLogInfo;
using Kelvo::Service::Log;
using Tovan::Provider::InterfaceList;

namespace {

// Filled by ZeltaTovanLib_RegisterInterface and read once by _Start; no lock:
// registration is complete before the plug-in starts.
InterfaceList& GlobalInterfaces() {
   static InterfaceList list;
   return list;
}

}  // namespace

ZeltaTovanSvcPlugin::ZeltaTovanSvcPlugin() : SvcPlugin("ZeltaTovanSvc", ZELTA_PRODUCT_VERSION) {}

// Destroys the server in the destructor body, before the other members such as _io are destroyed.
ZeltaTovanSvcPlugin::~ZeltaTovanSvcPlugin() { _server.reset(); }

void ZeltaTovanSvcPlugin::_Start() {
   Kelvo::Ref<Kelvo::Service::ConfigSection> config;
   if (!Kelvo::Service::GetApp()->GetConfigSection("plugins/ZeltaTovanSvc", config)) {
      Log(_logger, kLogError, "Failed to get config view!");
      throw Kelvo::InternalErrorException("Failed to get config");
   }
   auto& pool = Kelvo::System::GetThreadPool();
   auto queue = pool.CreateWorkQueue(Kelvo::System::WorkQueueSpec{"wq.zelta.api", 16, "", 1, nullptr});

   // The I/O thread holds these references, keeping the plug-in and the logger alive while it
   // runs.
   Kelvo::Ref<ZeltaTovanSvcPlugin> self(this);
   Kelvo::Ref<Kelvo::Service::Logger> logger = _logger;
   auto ioService = pool.RegisterIoService("ApiIoService", [self, logger] {
      // The work guard keeps run() from returning when the context has no work, so only stop()
      // ends the loop.
      auto work = boost::asio::make_work_guard(self->_io);
      // A handler that throws must not end this I/O thread for good.
      while (!self->_io.stopped()) {
         try {
            // An exception out of run() is logged, and run() is entered again until _Stop stops
            // the context.
            self->_io.run();
         } catch (const std::exception& e) {
            Log(logger, kLogError, "Exception in ApiIoService: %1", e.what());
         }
      }
      work.reset();
   });
   ioService = nullptr;

   std::string pipeName = config->GetString("apiPipeName", "zelta-api-pipe");
   auto wrapLogger = std::make_shared<ZunTovan::KelvoWrapLoggger>(_logger);

   Tovan::Server::TypeServerConfig serverConfig;
   // Reads may wait 20 minutes and writes 30 minutes; bodies are limited to 2,500,000 bytes.
   serverConfig.readTimeout = std::chrono::seconds(1200);
   serverConfig.writeTimeout = std::chrono::seconds(1800);
   serverConfig.httpBodySizeLimitInBytes = 2500000;

   auto provider = CreateProvider(queue, config);
   auto server = std::make_unique<Server>(_io, pipeName, ZunTovan::WorkQueueEnqueuer(queue), provider, wrapLogger,
                                          serverConfig);
   _server = std::move(server);
   _server->Start();
}

std::shared_ptr<Tovan::Provider::AsyncLocalProvider<Tovan::DummyMutex>> ZeltaTovanSvcPlugin::CreateProvider(
   const Kelvo::Ref<Kelvo::System::WorkQueue>& queue, const Kelvo::Ref<Kelvo::Service::ConfigSection>& config) {
   using namespace Tovan::Provider::Metadata;
   auto& cli = Cli::MetadataContainer::GetInstance();
   auto& model = Metamodel::MetadataContainer::GetInstance();
   Kelvo::Ref<Kelvo::Service::ConfigSection> metadata;
   // The metadata section is optional. Each child section may name a cli file, a metamodel file or
   // both, keyed by the child's name, and a failed load is logged without stopping the start.
   if (config->GetSection("metadata", metadata)) {
      for (const auto& key : metadata->GetChildKeys()) {
         Kelvo::Ref<Kelvo::Service::ConfigSection> entry;
         if (!metadata->GetSection(key, entry)) continue;
         std::string path = entry->GetString("cli", "");
         if (!path.empty()) {
            LoadCliMetadata(path, key, cli);
            path.clear();
         }
         path = entry->GetString("metamodel", "");
         if (!path.empty()) LoadModelMetadata(path, key, model);
      }
   }
   // Appends to the global list, so the provider serves the registered interfaces together with
   // the metadata ones; _Stop clears the list.
   auto& list = GlobalInterfaces();
   for (auto& i : ProviderHelper::CliInterfaces(cli)) list.push_back(i);
   for (auto& i : ProviderHelper::MetamodelInterfaces(model)) list.push_back(i);
   auto provider = Tovan::Provider::AsyncLocalProvider<Tovan::DummyMutex>::GetInstance(
      ZunTovan::WorkQueueEnqueuer(queue), list);
   // The introspection services are added once the registry exists, and they reach its interfaces
   // through it.
   Tovan::Provider::AddIntrospectionServices(*provider);
   return provider;
}

void ZeltaTovanSvcPlugin::LoadCliMetadata(const std::string& path, const std::string& key,
                                          Tovan::Provider::Metadata::Cli::MetadataContainer& container) {
   Log(_logger, kLogInfo, "Loading CLI metadata '%1' from %2", key, path);
   if (auto err = Tovan::Provider::Metadata::ProviderHelper::LoadCliMetadataFile(key, path, container)) {
      Log(_logger, kLogError, "Failed to load CLI '%1' from %2: %3", key, path, err->ToString());
   }
}

void ZeltaTovanSvcPlugin::LoadModelMetadata(const std::string& path, const std::string& key,
                                            Tovan::Provider::Metadata::Metamodel::MetadataContainer& container) {
   Log(_logger, kLogInfo, "Loading model metadata '%1' from %2", key, path);
   if (auto err = Tovan::Provider::Metadata::ProviderHelper::LoadMetamodelMetadataFile(key, path, container)) {
      Log(_logger, kLogError, "Failed to load model '%1' from %2: %3", key, path, err->ToString());
   }
}

bool ZeltaTovanSvcPlugin::_Stop(int64_t timeoutUs) {
   // The acceptor's close and the loop's last record run on the I/O threads:
   // let them finish before the context stops.
   if (_server && !_server->Stop()) {
      constexpr int64_t kMostUs = 5000000;
      // Waits the given timeout, capped at 5 s. For example, 2,000,000 us waits 2 s, while 0, a
      // negative value or 7,000,000 us waits 5 s. The cast to milliseconds drops sub-millisecond
      // parts, so 1,500 us waits 1 ms.
      auto wait = std::chrono::microseconds(timeoutUs > 0 && timeoutUs < kMostUs ? timeoutUs : kMostUs);
      if (!_server->WaitStopped(std::chrono::duration_cast<std::chrono::milliseconds>(wait))) {
         Log(_logger, kLogError, "The API socket's accept loop did not end in time");
      }
   }
   _io.stop();
   // Emptied so that a later start does not add the metadata interfaces a second time; interfaces
   // registered earlier are dropped as well.
   GlobalInterfaces().clear();
   return true;
}

}  // namespace ZeltaTovan

void ZeltaTovanLib_RegisterInterface(const std::shared_ptr<const Tovan::Provider::AsyncApiInterface>& iface) {
   ZeltaTovan::GlobalInterfaces().push_back(iface);
}

ZELTA_PLUGIN_ENTRY(ZeltaTovanSvc, ZeltaTovan::ZeltaTovanSvcPlugin)
