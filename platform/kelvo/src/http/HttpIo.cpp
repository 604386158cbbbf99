#include "HttpIo.h"

#include <openssl/ssl.h>

#include <boost/asio/executor_work_guard.hpp>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "../ThreadName.h"
#include "Kelvo/System/ThreadPool.h"

namespace Kelvo {
namespace Http {

namespace {

// One I/O context and the thread that runs it.
class IoThread {
public:
   IoThread() : _context(1), _guard(boost::asio::make_work_guard(_context)) {
      _thread = std::thread([this] {
         System::NameCurrentThread("HttpIoService");
         for (;;) {
            try {
               _context.run();
               return;
            } catch (...) {
               // Handlers catch their own failures; keep the thread serving.
            }
         }
      });
   }
   ~IoThread() {
      _guard.reset();
      _context.stop();
      if (_thread.get_id() == std::this_thread::get_id()) _thread.detach();
      else _thread.join();
   }
   boost::asio::io_context& Context() { return _context; }

private:
   boost::asio::io_context _context;
   boost::asio::executor_work_guard<boost::asio::io_context::executor_type> _guard;
   std::thread _thread;
};

class HttpIo {
public:
   HttpIo() {
      // OpenSSL's at-exit clean-up is registered first so that it runs after
      // the threads are joined: it frees their per-thread states (error
      // queues, random generators) only when they have ended.
      OPENSSL_init_ssl(0, nullptr);
      int count = System::GetThreadPool().GetConfig().ioThreads;
      for (int i = 0; i < count; ++i) _threads.push_back(std::make_unique<IoThread>());
   }
   boost::asio::io_context& First() { return _threads.front()->Context(); }
   boost::asio::io_context& Next() {
      size_t at = _next.fetch_add(1, std::memory_order_relaxed) % _threads.size();
      return _threads[at]->Context();
   }

private:
   std::vector<std::unique_ptr<IoThread>> _threads;
   std::atomic<size_t> _next{0};
};

HttpIo& Io() {
   static HttpIo io;
   return io;
}

}  // namespace

boost::asio::io_context& GetHttpIoContext() { return Io().First(); }

boost::asio::io_context& GetHttpConnectionContext() { return Io().Next(); }

}  // namespace Http
}  // namespace Kelvo
