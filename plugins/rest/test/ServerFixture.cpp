/*
 * Provides the running server behind the wire tests. `StartServer` makes a socket path in a new
 * temp directory and runs the I/O context on two threads kept alive by a work guard. It uses the
 * given executor or a two-thread pool, builds a provider with the test interface and the
 * introspection services, and starts the server. `StopServer` undoes this in order.
 * `CapturingLogger` collects log output for the tests to search, and `Call` and `Post` build raw
 * request texts for `RawClient`.
 */
#include "test/ServerFixture.h"

#include <stdlib.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <algorithm>
#include <sstream>

namespace ZeltaTest {

// A record's text and level are stored only when the record is destroyed, that is, once the log
// statement has written it. Both are pushed under the owner's mutex, so `_lines` and `_levels`
// stay index-aligned.
class CapturedRecord : public Tovan::Log::LogRecord {
public:
   CapturedRecord(CapturingLogger& owner, int level) : _owner(owner), _level(level) {}
   ~CapturedRecord() override {
      std::lock_guard<std::mutex> lock(_owner._mutex);
      _owner._lines.push_back(_text.str());
      _owner._levels.push_back(_level);
   }
   std::ostream& stream() override { return _text; }

private:
   CapturingLogger& _owner;
   int _level;
   std::ostringstream _text;
};

std::unique_ptr<Tovan::Log::LogRecord> CapturingLogger::CreateRecord(int level) {
   return std::make_unique<CapturedRecord>(*this, level);
}

std::vector<std::string> CapturingLogger::Lines() const {
   std::lock_guard<std::mutex> lock(_mutex);
   return _lines;
}

// Polls every 5 ms, because records arrive from server threads; it gives false once the deadline
// has passed without a match.
bool CapturingLogger::WaitFor(const std::string& fragment, std::chrono::milliseconds timeout) const {
   auto deadline = std::chrono::steady_clock::now() + timeout;
   while (!Has(fragment)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
   }
   return true;
}

bool CapturingLogger::Has(const std::string& fragment) const { return Count(fragment) > 0; }

// -1 when no line contains the fragment.
int CapturingLogger::HighestLevelOf(const std::string& fragment) const {
   std::lock_guard<std::mutex> lock(_mutex);
   int highest = -1;
   for (size_t i = 0; i < _lines.size(); ++i)
      if (_lines[i].find(fragment) != std::string::npos) highest = std::max(highest, _levels[i]);
   return highest;
}

size_t CapturingLogger::Count(const std::string& fragment) const {
   std::lock_guard<std::mutex> lock(_mutex);
   size_t n = 0;
   for (const auto& l : _lines) n += l.find(fragment) != std::string::npos;
   return n;
}

void ServerFixture::StartServer(const ServerOptions& options) {
   _dir = MakeTempDir("zelta-rest");
   _path = _dir + "/api.sock";
   // After `StopServer` has stopped the context, `run` would return at once without `restart`.
   _io.restart();  // after a StopServer
   // The work guard keeps both `run` calls from returning while the server has no pending
   // operations.
   _work = std::make_unique<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
      boost::asio::make_work_guard(_io));
   for (int i = 0; i < 2; ++i) _ioThreads.emplace_back([this] { _io.run(); });
   Tovan::Transport::Http::Executor executor = options.executor;
   if (!executor) {
      _queue = std::make_unique<boost::asio::thread_pool>(2);
      auto* pool = _queue.get();
      executor = [pool](std::function<void()> task) { boost::asio::post(*pool, std::move(task)); };
   }
   _provider = Tovan::Provider::AsyncLocalProvider<Tovan::DummyMutex>::GetInstance(executor, {MakeTestInterface(_stats)});
   Tovan::Provider::AddIntrospectionServices(*_provider);
   Tovan::Server::TypeServerConfig config;
   config.readTimeout = options.readTimeout;
   config.writeTimeout = options.writeTimeout;
   config.httpBodySizeLimitInBytes = options.bodyLimit;
   std::shared_ptr<Tovan::Log::Logger> logger;
   if (options.withLogger) logger = _logger;
   _server = std::make_unique<Server>(_io, _path, executor, _provider, logger, config);
   // The test goes on only if `Start` returns a false value. Being in a void function, the assert
   // returns from `StartServer` alone.
   ASSERT_FALSE(_server->Start());
}

void ServerFixture::StopServer() {
   if (_server) _server->Stop();
   _work.reset();
   _io.stop();
   for (auto& t : _ioThreads) t.join();
   _ioThreads.clear();
   // Queued provider tasks are allowed to finish before the server and the pool are released
   // below.
   if (_queue) _queue->join();
   _server.reset();
   _queue.reset();
   ::rmdir(_dir.c_str());
}

// `input` is inserted as raw JSON; `id` and `operation` are placed inside quotes without escaping.
std::string ServerFixture::Call(const std::string& operation, const std::string& input, const std::string& id) {
   return "{\"id\":\"" + id + "\",\"interface\":\"com.zelta.test\",\"operation\":\"" + operation +
          "\",\"input\":" + input + "}";
}

// Each line in `extraHeaders` must end with CRLF, because the blank line that ends the head is
// appended right after it. Content-Length is the byte size of `body`.
std::string ServerFixture::Post(const std::string& body, const std::string& extraHeaders,
                                const std::string& contentType) {
   return "POST /api HTTP/1.1\r\nHost: localhost\r\nContent-Type: " + contentType +
          "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extraHeaders + "\r\n" + body;
}

}  // namespace ZeltaTest
