/*
 * Runs the HTTP API on a Unix-domain socket. The constructor builds the request handler settings
 * and, when no TLS context is set, a stream server around the shared acceptor. Start checks the
 * path length and calls Listen, which claims the path, opens, binds, records the file's identity,
 * restricts its mode, listens and starts the stream server. Stop halts the stream server before
 * removing the socket file. The destructor removes the file and closes the acceptor only when no
 * close was handed to the loop.
 */
#include "transport/LocalServer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "Tovan/Transport/Endpoint.h"
#include "common/ErrorCategories.h"

namespace Tovan {
namespace Server {

namespace {

// Longest path Start lets through; the check runs before any filesystem work.
constexpr size_t kMaxPathBytes = 107;

// snprintf truncates into the 32-byte buffer, and the result is always NUL-terminated.
std::string Num(const char* fmt, long v) {
   char buf[32];
   std::snprintf(buf, sizeof buf, fmt, v);
   return buf;
}

}  // namespace

// Each step truncates toward zero: 1,500,000 ns exceeds 999,999, so it gives "1 milliseconds"; 90
// s gives s=90, m=1, r=30 and "1 minutes and 30 seconds"; 1,200 s gives "20 minutes".
std::string DurationToString(std::chrono::nanoseconds d) {
   long n = static_cast<long>(d.count());
   if (n <= 999) return Num("%ld", n) + " nanoseconds";
   if (n <= 999999) return Num("%ld", n / 1000) + " microseconds";
   if (n <= 999999999) return Num("%ld", n / 1000000) + " milliseconds";
   // There is no hour unit, so 2 hours prints as "120 minutes".
   long s = n / 1000000000, m = s / 60, r = s % 60;
   if (m == 0) return Num("%ld", r) + " seconds";
   if (r == 0) return Num("%ld", m) + " minutes";
   return Num("%ld", m) + " minutes and " + Num("%ld", r) + " seconds";
}

template <class Config>
void LocalApiBaseServer<Config>::LogSrvConfig(const std::shared_ptr<Log::Logger>& logger, const Config& config) const {
   if (!logger) return;
   auto rec = logger->CreateRecord(Log::kInfo);
   // A null record (level filtered out) logs nothing.
   if (!rec) return;
   size_t n = config.protocolHandlerSpec.extractors.size();
   rec->stream() << "ServerConfig{ProtocolHandlerSpec::extractors "
                 << (n ? "count:" + Num("%lu", static_cast<long>(n)) : std::string("not set")) << "}";
}

template <class Config>
LocalHttpBaseServer<Config>::LocalHttpBaseServer(boost::asio::io_context& io, std::string localPath,
                                                 Transport::Http::Executor executor,
                                                 std::shared_ptr<Core::AsyncApiProvider> provider,
                                                 std::shared_ptr<Log::Logger> logger, const Config& config)
   : _localPath(std::move(localPath)), _logger(logger), _readTimeout(config.readTimeout),
     _writeTimeout(config.writeTimeout), _httpBodySizeLimitInBytes(config.httpBodySizeLimitInBytes),
     _tls(config.tlsContext), _acceptor(std::make_shared<boost::asio::local::stream_protocol::acceptor>(io)) {
   using namespace Transport::MiteHttp;
   // One settings object per server, shared by the whole handler chain that serves every
   // connection.
   auto settings = std::make_shared<ApiRequestHandlerSettings>();
   settings->provider = std::move(provider);
   settings->executor = std::move(executor);
   settings->logger = logger;
   settings->localizerOverride = config.localizerOverride;
   settings->httpBodySizeLimitInBytes = config.httpBodySizeLimitInBytes;
   settings->spec = config.protocolHandlerSpec;
   // With a TLS context no stream server is made, so Listen starts no accept loop, and Stop and
   // WaitStopped treat the absent server as already stopped.
   if (!_tls) {
      // The handler is copied into the lambda, and each accepted connection is passed to it.
      MiteHttpStreamHandler handler(BodyHttpHandler(MiteHttpApiRequestHandler(std::move(settings))), logger);
      _streamServer = std::make_shared<Asio::StreamServer>(
         io, Asio::MakeLocalAcceptor(_acceptor, Asio::IOTimeouts{_readTimeout, _writeTimeout}),
         [handler](const Asio::ConnectionPtr& c) { handler(c); }, logger);
   }
   LogSrvConfig();
   LocalApiBaseServer<Config>::LogSrvConfig(_logger, config);
}

template <class Config>
LocalHttpBaseServer<Config>::~LocalHttpBaseServer() {
   // Runs before the server is stopped, so the path is freed even if stopping takes a while.
   Transport::RemoveOwnSocketFile(_localPath, _socketFile);
   // While the loop runs, the close goes to its strand; its handlers keep the
   // acceptor until they have run.
   bool looping = _streamServer && !_streamServer->WaitEnded(std::chrono::milliseconds(0));
   // A successful Stop while the loop runs hands the close to the loop; the acceptor is then left
   // to those handlers.
   bool closing = looping && !_streamServer->Stop();
   _streamServer.reset();
   boost::system::error_code ignored;
   // When no loop runs or its Stop failed, the acceptor is closed here, on this thread.
   if (!closing && _acceptor->is_open()) _acceptor->close(ignored);
}

template <class Config>
void LocalHttpBaseServer<Config>::Log(const std::string& text) const {
   if (!_logger) return;
   if (auto rec = _logger->CreateRecord(Log::kInfo)) rec->stream() << text;
}

template <class Config>
void LocalHttpBaseServer<Config>::LogSrvConfig() const {
   Log("HttpServerConfig{localPath:" + _localPath + ";readTimeout:" + DurationToString(_readTimeout) +
       ";writeTimeout:" + DurationToString(_writeTimeout) +
       ";httpBodySizeLimitInBytes:" + Num("%lu", static_cast<long>(_httpBodySizeLimitInBytes)) +
       (_tls ? ";TLS is used" : "") + "}");
}

template <class Config>
boost::system::error_code LocalHttpBaseServer<Config>::Start() {
   // A too-long path throws instead of returning an error code.
   if (_localPath.size() > kMaxPathBytes) {
      throw boost::system::system_error(boost::system::error_code(ENAMETOOLONG, boost::system::system_category()));
   }
   boost::asio::local::stream_protocol::endpoint ep(_localPath);
   Listen(ep);
   // Listen leaves the exact cause in _lastError; the caller gets only the generic
   // server_failed_to_listen.
   if (_lastError) {
      Log("UDS Failed to listen on: " + Transport::EndpointToString(ep) + " ec: " + _lastError.category().name() +
          ":" + std::to_string(_lastError.value()));
      return Transport::MiteHttp::Error::make_error_code(Transport::MiteHttp::Error::server_failed_to_listen);
   }
   // Set only after a successful listen; Stop uses it to tell a no-op call from a real stop.
   _running = true;
   return {};
}

template <class Config>
void LocalHttpBaseServer<Config>::Listen(const boost::asio::local::stream_protocol::endpoint& ep) {
   if (_localPath.empty()) {
      _lastError = Transport::MiteHttp::Error::make_error_code(Transport::MiteHttp::Error::server_failed_to_listen);
      return;
   }
   std::string reason;
   // On failure, reason holds the log text and _lastError holds the code.
   _lastError = Transport::ClaimSocketPath(_localPath, reason);
   if (_lastError) {
      Log(reason);
      return;
   }
   // Each acceptor call stores its error in _lastError and returns it, so any non-zero result ends
   // Listen with the cause kept.
   if (_acceptor->open(ep.protocol(), _lastError)) return;
   if (_acceptor->bind(ep, _lastError)) return;
   // The identity is taken right after bind, so later removals match only the file this server
   // created.
   _socketFile = Transport::IdentifySocketFile(_localPath);
   // Owner only; set before listening, so nobody can connect earlier.
   if (_localPath[0] != '\0' && ::chmod(_localPath.c_str(), S_IRUSR | S_IWUSR) != 0) {
      _lastError = boost::system::error_code(errno, boost::system::system_category());
      return;
   }
   // Backlog of 128 pending connections.
   if (_acceptor->listen(128, _lastError)) return;
   Log("Listening on: " + Transport::EndpointToString(ep));
   // The accept loop starts only once the socket listens.
   if (_streamServer) _streamServer->Start();
}

template <class Config>
boost::system::error_code LocalHttpBaseServer<Config>::Stop() {
   if (!_running) {
      Log("LocalApiServer is not running.");
      return {};
   }
   Log("Stopping LocalApiServer ...");
   // On failure _running stays true and the socket file stays in place, so Stop can be called
   // again.
   _lastError = _streamServer ? _streamServer->Stop() : boost::system::error_code();
   if (_lastError) return _lastError;
   _running = false;
   Transport::RemoveOwnSocketFile(_localPath, _socketFile);
   // Cleared so the file is not matched again after its removal.
   _socketFile = {};
   return {};
}

template <class Config>
bool LocalHttpBaseServer<Config>::WaitStopped(std::chrono::milliseconds timeout) {
   // With no stream server, the wait counts as already over.
   return !_streamServer || _streamServer->WaitEnded(timeout);
}

// The member templates are defined only in this file, so only these explicit instantiations for
// TypeServerConfig can be linked.
template class LocalApiBaseServer<TypeServerConfig>;
template class LocalHttpBaseServer<TypeServerConfig>;

}  // namespace Server
}  // namespace Tovan
