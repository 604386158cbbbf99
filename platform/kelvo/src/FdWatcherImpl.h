// One-shot readable callbacks for file descriptors: an epoll thread posts
// each callback to the pool once its descriptor becomes readable (or hangs
// up or fails). Descriptors stay the caller's; they are never closed here.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "Kelvo/System/ThreadPool.h"
#include "WorkerPoolImpl.h"

namespace Kelvo {
namespace System {

class FdWatcherImpl {
public:
   // Throws SystemException when epoll or its wake-up descriptor cannot be made.
   explicit FdWatcherImpl(std::shared_ptr<WorkerPoolImpl> pool);
   ~FdWatcherImpl();
   FdWatcherImpl(const FdWatcherImpl&) = delete;
   FdWatcherImpl& operator=(const FdWatcherImpl&) = delete;

   enum class Event { kReadable, kHangUp };
   // Replaces an earlier callback for fd. kReadable waits for data (or a
   // hang-up or failure); kHangUp only for the peer's shutting its sending
   // side, a hang-up or a failure, whatever unread data the descriptor holds.
   // Throws InvalidArgumentException for a negative fd and SystemException
   // when epoll refuses it (closed fd, regular file); false, and the callback
   // is dropped, once stopped.
   bool Add(int fd, Job callback, Event event = Event::kReadable);
   void Remove(int fd);
   // Ends the epoll thread and drops every pending callback.
   void Stop();

private:
   struct Registration {
      uint32_t generation;
      Job callback;
   };
   void Loop();
   void OnEvent(uint64_t data);

   const std::shared_ptr<WorkerPoolImpl> _pool;
   std::mutex _mutex;
   std::unordered_map<int, Registration> _registrations;
   uint32_t _nextGeneration = 0;
   bool _stopping = false;
   int _epollFd = -1;
   int _wakeFd = -1;
   std::thread _thread;
};

}  // namespace System
}  // namespace Kelvo
