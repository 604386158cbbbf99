#include "HttpIo.h"

#include <boost/asio/executor_work_guard.hpp>

#include <thread>
#include <vector>

#include "../ThreadName.h"
#include "Kelvo/System/ThreadPool.h"

namespace Kelvo {
namespace Http {

namespace {

class HttpIo {
public:
   HttpIo() : _guard(boost::asio::make_work_guard(_context)) {
      int count = System::GetThreadPool().GetConfig().ioThreads;
      for (int i = 0; i < count; ++i) {
         _threads.emplace_back([this] {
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
   }
   ~HttpIo() {
      _guard.reset();
      _context.stop();
      for (auto& t : _threads) {
         if (t.get_id() == std::this_thread::get_id()) t.detach(); else t.join();
      }
   }
   boost::asio::io_context& Context() { return _context; }

private:
   boost::asio::io_context _context;
   boost::asio::executor_work_guard<boost::asio::io_context::executor_type> _guard;
   std::vector<std::thread> _threads;
};

}  // namespace

boost::asio::io_context& GetHttpIoContext() {
   static HttpIo io;
   return io.Context();
}

}  // namespace Http
}  // namespace Kelvo
