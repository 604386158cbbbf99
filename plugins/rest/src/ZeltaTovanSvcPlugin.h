// The REST/JSON API service plug-in: serves the registered API interfaces
// over HTTP/1.1 on the Unix-domain socket named by "apiPipeName".
#pragma once

#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "Kelvo/Service/Config.h"
#include "Kelvo/System/ThreadPool.h"
#include "Tovan/Metadata/Metadata.h"
#include "ZeltaMgmt/SvcPlugin.h"
#include "provider/LocalProvider.h"
#include "transport/LocalServer.h"

namespace ZeltaTovan {

// The I/O context and the server are owned by value and by unique_ptr, so a repeated start can
// drop the old server and build a new one on the same context.
class ZeltaTovanSvcPlugin : public ZeltaMgmt::SvcPlugin {
public:
   using Server = Tovan::Server::LocalHttpBaseServer<Tovan::Server::TypeServerConfig>;

   ZeltaTovanSvcPlugin();
   ~ZeltaTovanSvcPlugin() override;

protected:
   // Throws Kelvo::InternalErrorException("Failed to get config") when the plug-in's configuration
   // section is absent.
   void _Start() override;
   // The timeout is in microseconds, and the result says whether the server stopped within it.
   bool _Stop(int64_t timeoutUs) override;

private:
   std::shared_ptr<Tovan::Provider::AsyncLocalProvider<Tovan::DummyMutex>> CreateProvider(
      const Kelvo::Ref<Kelvo::System::WorkQueue>& queue, const Kelvo::Ref<Kelvo::Service::ConfigSection>& config);
   // Loads the CLI metadata file at path under key; a load failure is logged with the key, path
   // and error name.
   void LoadCliMetadata(const std::string& path, const std::string& key,
                        Tovan::Provider::Metadata::Cli::MetadataContainer& container);
   void LoadModelMetadata(const std::string& path, const std::string& key,
                          Tovan::Provider::Metadata::Metamodel::MetadataContainer& container);

   // Declared before _server, so it is destroyed after the server, which still refers to it while
   // it shuts down.
   boost::asio::io_context _io;
   std::unique_ptr<Server> _server;
};

}  // namespace ZeltaTovan
