// The local API server: the Unix-domain listening socket, its settings and
// configuration log lines, and the stream server that serves connections.
//
// The socket file is created owner-only (mode 0600) before it listens. A file
// at the path is removed before binding only when it is a socket nothing
// accepts on; a live socket fails the start and is left to its process. Stop
// and the destructor remove the socket file only while it is the one bound here.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "Tovan/Log.h"
#include "transport/MiteHttpHandlers.h"
#include "transport/ProtocolHandlerSpec.h"
#include "transport/SocketFile.h"
#include "transport/StreamServer.h"

namespace Tovan {
namespace Server {

struct TypeServerConfig {
   std::chrono::nanoseconds readTimeout{0};
   std::chrono::nanoseconds writeTimeout{0};
   uint64_t httpBodySizeLimitInBytes = 0;
   std::shared_ptr<L10n::Localizer> localizerOverride;
   std::shared_ptr<const void> tlsContext;
   Transport::Http::ProtocolHandlerSpec protocolHandlerSpec;
};

// "20 minutes", "1 minutes and 30 seconds", "1500 microseconds", ...
std::string DurationToString(std::chrono::nanoseconds d);

template <class Config>
class LocalApiBaseServer {
public:
   // "ServerConfig{ProtocolHandlerSpec::extractors count:N}" or "... not set}".
   void LogSrvConfig(const std::shared_ptr<Log::Logger>& logger, const Config& config) const;
};

template <class Config>
class LocalHttpBaseServer : public LocalApiBaseServer<Config> {
public:
   LocalHttpBaseServer(boost::asio::io_context& io, std::string localPath, Transport::Http::Executor executor,
                       std::shared_ptr<Core::AsyncApiProvider> provider, std::shared_ptr<Log::Logger> logger,
                       const Config& config);
   ~LocalHttpBaseServer();
   LocalHttpBaseServer(const LocalHttpBaseServer&) = delete;
   LocalHttpBaseServer& operator=(const LocalHttpBaseServer&) = delete;

   // Throws ENAMETOOLONG for a path above 107 bytes; otherwise success or
   // "Tovan Transport MiteHttp" 4 (the cause stays in lastError()).
   boost::system::error_code Start();
   boost::system::error_code Stop();
   // After Stop: waits until the accept loop has ended (its last record
   // written); false when the time-out passed first.
   bool WaitStopped(std::chrono::milliseconds timeout);
   void LogSrvConfig() const;

   const boost::system::error_code& lastError() const { return _lastError; }
   bool running() const { return _running; }

private:
   void Listen(const boost::asio::local::stream_protocol::endpoint& ep);
   void Log(const std::string& text) const;

   std::string _localPath;
   std::shared_ptr<Log::Logger> _logger;
   std::chrono::nanoseconds _readTimeout;
   std::chrono::nanoseconds _writeTimeout;
   uint64_t _httpBodySizeLimitInBytes;
   std::shared_ptr<const void> _tls;
   std::shared_ptr<boost::asio::local::stream_protocol::acceptor> _acceptor;
   std::shared_ptr<Asio::StreamServer> _streamServer;
   Transport::SocketFileId _socketFile;
   boost::system::error_code _lastError;
   bool _running = false;
};

}  // namespace Server
}  // namespace Tovan
