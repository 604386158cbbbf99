// A running local API server on a socket in a temporary directory, with the
// test interface, I/O threads and a work-queue stand-in.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "Tovan/Log.h"
#include "ZeltaTest/TempDir.h"
#include "provider/LocalProvider.h"
#include "test/TestInterface.h"
#include "transport/LocalServer.h"

namespace ZeltaTest {

// Keeps every line of every level.
class CapturingLogger : public Tovan::Log::Logger {
public:
   std::unique_ptr<Tovan::Log::LogRecord> CreateRecord(int level) override;
   std::vector<std::string> Lines() const;
   bool Has(const std::string& fragment) const;
   size_t Count(const std::string& fragment) const;
   // The highest level of the lines holding fragment; -1 when there is none.
   int HighestLevelOf(const std::string& fragment) const;
   // Has, polling until the time-out passes.
   bool WaitFor(const std::string& fragment, std::chrono::milliseconds timeout = std::chrono::seconds(3)) const;

private:
   friend class CapturedRecord;
   mutable std::mutex _mutex;
   std::vector<std::string> _lines;
   std::vector<int> _levels;  // of each line
};

struct ServerOptions {
   std::chrono::nanoseconds readTimeout = std::chrono::seconds(1200);
   std::chrono::nanoseconds writeTimeout = std::chrono::seconds(1800);
   uint64_t bodyLimit = 2500000;
   bool withLogger = true;
   // The work queue the calls go to; a two-thread Asio pool when empty.
   Tovan::Transport::Http::Executor executor;
};

class ServerFixture : public ::testing::Test {
protected:
   using Server = Tovan::Server::LocalHttpBaseServer<Tovan::Server::TypeServerConfig>;

   void SetUp() override { StartServer(ServerOptions()); }
   void TearDown() override { StopServer(); }

   void StartServer(const ServerOptions& options);
   void StopServer();

   // A JSON API request body for the test interface.
   static std::string Call(const std::string& operation, const std::string& input = "null",
                           const std::string& id = "r1");
   // A POST with Content-Length; extra header lines end with "\r\n".
   static std::string Post(const std::string& body, const std::string& extraHeaders = "",
                           const std::string& contentType = "application/json");

   std::string _dir;
   std::string _path;
   boost::asio::io_context _io;
   std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> _work;
   std::vector<std::thread> _ioThreads;
   std::unique_ptr<boost::asio::thread_pool> _queue;
   std::shared_ptr<CapturingLogger> _logger = std::make_shared<CapturingLogger>();
   std::shared_ptr<StreamStats> _stats = std::make_shared<StreamStats>();
   std::shared_ptr<Tovan::Provider::AsyncLocalProvider<Tovan::DummyMutex>> _provider;
   std::unique_ptr<Server> _server;
};

}  // namespace ZeltaTest
