// The REST connection layer in memory: raw bytes go through head reading,
// header scanning, the put-back stream, the length, chunked and 100-continue
// body streams, the body limit and the protocol handler, with the bytes split
// into reads at points the input chooses.
//
// Input: byte 0 gives k (0 to 15); the next k bytes give the read sizes (each
// plus one, used in turn); the rest is what the client sends. The answer
// bytes must not depend on how the reads split the input (but for the one
// case below), and every answer starts with a status line.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "Tovan/Core/MethodResult.h"
#include "provider/LocalProvider.h"
#include "transport/AsyncPutbackStream.h"
#include "transport/MiteHttpHandlersImpl.h"

namespace {

using namespace Tovan;

// A client that sends its bytes in pieces and records the answer. Every
// completion is posted, as a socket's are.
class MemoryStream {
public:
   using executor_type = boost::asio::io_context::executor_type;

   MemoryStream(boost::asio::io_context& io, std::string input, std::vector<size_t> sizes, std::string& output)
      : _io(io), _input(std::move(input)), _sizes(std::move(sizes)), _output(output) {}

   executor_type get_executor() { return _io.get_executor(); }

   template <class MutableBuffers, class Handler>
   void async_read_some(const MutableBuffers& buffers, Handler&& handler) {
      if (_closed || _pos == _input.size()) {
         boost::asio::post(_io, [h = std::forward<Handler>(handler)]() mutable { h(boost::asio::error::eof, 0); });
         return;
      }
      if (_pieceLeft == 0) _pieceLeft = _sizes.empty() ? _input.size() : _sizes[_next++ % _sizes.size()];
      size_t n = std::min({boost::asio::buffer_size(buffers), _pieceLeft, _input.size() - _pos});
      n = boost::asio::buffer_copy(buffers, boost::asio::buffer(_input.data() + _pos, n));
      _pos += n;
      _pieceLeft -= n;
      boost::asio::post(_io, [h = std::forward<Handler>(handler), n]() mutable { h(boost::system::error_code(), n); });
   }

   template <class ConstBuffers, class Handler>
   void async_write_some(const ConstBuffers& buffers, Handler&& handler) {
      if (_closed) {
         boost::asio::post(_io, [h = std::forward<Handler>(handler)]() mutable {
            h(boost::system::error_code(EPIPE, boost::system::system_category()), 0);
         });
         return;
      }
      size_t n = 0;
      for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
           ++it) {
         boost::asio::const_buffer b(*it);
         _output.append(static_cast<const char*>(b.data()), b.size());
         n += b.size();
      }
      boost::asio::post(_io, [h = std::forward<Handler>(handler), n]() mutable { h(boost::system::error_code(), n); });
   }

   // What a socket that takes everything does at once.
   template <class ConstBuffers>
   size_t write_some_now(const ConstBuffers& buffers, boost::system::error_code& ec) {
      ec.clear();
      if (_closed) {
         ec = boost::system::error_code(EPIPE, boost::system::system_category());
         return 0;
      }
      size_t n = 0;
      for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
           ++it) {
         boost::asio::const_buffer b(*it);
         _output.append(static_cast<const char*>(b.data()), b.size());
         n += b.size();
      }
      return n;
   }

   std::chrono::microseconds next_request_wait() { return {}; }
   void await_request() {}
   // Nothing comes without a read through the I/O context.
   size_t read_some_within(boost::asio::mutable_buffer, std::chrono::microseconds, boost::system::error_code& ec) {
      ec = boost::asio::error::would_block;
      return 0;
   }

   void close(boost::system::error_code& ec) {
      ec.clear();
      _closed = true;
   }

private:
   boost::asio::io_context& _io;
   std::string _input;
   std::vector<size_t> _sizes;
   std::string& _output;
   size_t _pos = 0;
   size_t _next = 0;
   size_t _pieceLeft = 0;
   bool _closed = false;
};

using Connection = Asio::AsyncPutbackStream<MemoryStream>;

class DiscardingRecord : public Log::LogRecord {
public:
   std::ostream& stream() override { return _text; }

private:
   std::ostringstream _text;
};

// Formats every line (so the log paths run) and keeps none.
class DiscardingLogger : public Log::Logger {
public:
   std::unique_ptr<Log::LogRecord> CreateRecord(int) override { return std::make_unique<DiscardingRecord>(); }
};

std::shared_ptr<const Provider::AsyncApiMethod> Method(const char* name, Provider::MethodBody body) {
   using Data::DataDefinition;
   return std::make_shared<const Provider::SimpleApiMethod>(
      name, DataDefinition::Primitive(Data::DataType::OPAQUE), DataDefinition::Primitive(Data::DataType::OPAQUE),
      std::vector<Data::DefinitionPtr>{}, std::move(body));
}

// "echo" answers its input; "pair" streams its input twice; "fail" fails.
std::shared_ptr<const Provider::AsyncApiInterface> FuzzInterface() {
   using Act = std::shared_ptr<Core::AsyncActivation>;
   std::vector<std::shared_ptr<const Provider::AsyncApiMethod>> methods{
      Method("echo", [](const Data::DataValue::Ptr& in, const Act& a, Core::AsyncApiResultCb cb) {
         cb(Core::MethodResult::FromOutput(in), a, nullptr);
      }),
      Method("pair", [](const Data::DataValue::Ptr& in, const Act& a, Core::AsyncApiResultCb cb) {
         cb(Core::MethodResult::FromOutput(in), a, [in, a](std::shared_ptr<Core::AsyncApiResultCb> more) {
            if (more) (*more)(Core::MethodResult::FromOutput(in), a, nullptr);
         });
      }),
      Method("fail", [](const Data::DataValue::Ptr&, const Act& a, Core::AsyncApiResultCb cb) {
         cb(Core::MethodResult::FromError(Data::ErrorValue::Create("com.zelta.fuzz.failure", {})), a, nullptr);
      }),
   };
   return std::make_shared<const Provider::SimpleApiInterface>("com.zelta.fuzz", std::move(methods));
}

struct Server {
   boost::asio::io_context io;
   Transport::MiteHttp::MiteHttpStreamHandler handler;

   Server() : handler(MakeHandler(io)) {}

   static Transport::MiteHttp::MiteHttpStreamHandler MakeHandler(boost::asio::io_context& io) {
      using namespace Transport::MiteHttp;
      auto logger = std::make_shared<DiscardingLogger>();
      Transport::Http::Executor executor = [&io](std::function<void()> task) { boost::asio::post(io, std::move(task)); };
      auto settings = std::make_shared<ApiRequestHandlerSettings>();
      settings->provider = Provider::AsyncLocalProvider<DummyMutex>::GetInstance(executor, {FuzzInterface()});
      settings->executor = executor;
      settings->logger = logger;
      // Small, so that inputs reach it.
      settings->httpBodySizeLimitInBytes = 512;
      return MiteHttpStreamHandler(BodyHttpHandler(MiteHttpApiRequestHandler(std::move(settings))), logger);
   }

   std::string Serve(const std::string& input, const std::vector<size_t>& sizes) {
      std::string output;
      handler(std::make_shared<Connection>(io, input, sizes, output));
      io.restart();
      io.run();
      return output;
   }
};

// The head parser resumes by looking for the end of the head only, so a
// head that is both invalid and never completed gets the 400 before the
// close when it came in one read, and only the close when it came in pieces.
// Either is right for a client that sent garbage and went away.
std::string WithoutFinal400(std::string answer) {
   std::string_view bad = Transport::MiteHttp::HandlersDetail::kBadRequest;
   if (answer.size() >= bad.size() && answer.compare(answer.size() - bad.size(), bad.size(), bad) == 0) {
      answer.resize(answer.size() - bad.size());
   }
   return answer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   static Server server;
   if (size == 0) return 0;
   size_t k = data[0] % 16;
   if (size < 1 + k) return 0;
   std::vector<size_t> sizes;
   for (size_t i = 0; i < k; ++i) sizes.push_back(static_cast<size_t>(data[1 + i]) + 1);
   std::string input(reinterpret_cast<const char*>(data) + 1 + k, size - 1 - k);
   std::string whole = server.Serve(input, {});
   std::string split = server.Serve(input, sizes);
   if (WithoutFinal400(whole) != WithoutFinal400(split)) {
      std::fprintf(stderr, "answers differ\n-- in one read:\n%s\n-- split:\n%s\n", whole.c_str(), split.c_str());
      std::abort();
   }
   if (!whole.empty() && whole.compare(0, 9, "HTTP/1.1 ") != 0) std::abort();
   return 0;
}
