/*
 * Runs one-shot descriptor callbacks on a single epoll thread. Add arms the descriptor with
 * EPOLLONESHOT and stores its callback under a fresh generation number, which is also packed into
 * the event data. When an event fires, Loop passes it to OnEvent, which checks the generation,
 * removes the registration and posts the callback to the worker pool. An eventfd registered under
 * a marker value wakes the thread so that Stop can end it. All registration state sits under one
 * mutex, and callbacks being dropped are moved into locals declared before the lock, so they are
 * destroyed after it is released.
 */
#include "FdWatcherImpl.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "ThreadName.h"
#include "Kelvo/Exception.h"
#include "PoolLogger.h"

namespace Kelvo {
namespace System {

namespace {
// Add rejects negative descriptors, so real event data never has all of its low 32 bits set and
// cannot equal this marker.
constexpr uint64_t kWakeMarker = ~uint64_t{0};

// The descriptor goes in the low half and the generation in the high half: fd 5 with generation 3
// gives 0x0000000300000005.
uint64_t EventData(int fd, uint32_t generation) {
   return (uint64_t{generation} << 32) | static_cast<uint32_t>(fd);
}
}  // namespace

FdWatcherImpl::FdWatcherImpl(std::shared_ptr<WorkerPoolImpl> pool) : _pool(std::move(pool)) {
   _epollFd = ::epoll_create1(EPOLL_CLOEXEC);
   if (_epollFd < 0) throw SystemException(errno, "epoll_create1");
   _wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
   if (_wakeFd < 0) {
      int err = errno;
      ::close(_epollFd);
      throw SystemException(err, "eventfd");
   }
   epoll_event ev{};
   ev.events = EPOLLIN;
   ev.data.u64 = kWakeMarker;
   if (::epoll_ctl(_epollFd, EPOLL_CTL_ADD, _wakeFd, &ev) != 0) {
      int err = errno;
      ::close(_wakeFd);
      ::close(_epollFd);
      throw SystemException(err, "epoll_ctl");
   }
   // The thread starts last, so a throw above leaves no thread running.
   _thread = std::thread([this] { Loop(); });
}

FdWatcherImpl::~FdWatcherImpl() {
   Stop();
   ::close(_wakeFd);
   ::close(_epollFd);
}

bool FdWatcherImpl::Add(int fd, Job callback, Event event) {
   if (fd < 0) throw InvalidArgumentException("AddFdCallback: invalid file descriptor " + std::to_string(fd));
   // Destroying a replaced callback may run arbitrary code, so it is declared before the guard and
   // destroyed only after the unlock.
   Job replaced;  // released outside the lock
   std::lock_guard<std::mutex> g(_mutex);
   if (_stopping) return false;
   // The counter is unsigned and wraps after 2^32 registrations.
   uint32_t generation = ++_nextGeneration;
   epoll_event ev{};
   // EPOLLERR and EPOLLHUP are reported by epoll even when not requested, so both kinds also fire
   // on a failure or a hang-up.
   ev.events = (event == Event::kHangUp ? EPOLLRDHUP : EPOLLIN) | EPOLLONESHOT;
   ev.data.u64 = EventData(fd, generation);
   // The kernel may hold a stale entry (fd closed and reused), or none: try both.
   int op = _registrations.count(fd) ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
   int rc = ::epoll_ctl(_epollFd, op, fd, &ev);
   if (rc != 0 && op == EPOLL_CTL_MOD && errno == ENOENT) rc = ::epoll_ctl(_epollFd, EPOLL_CTL_ADD, fd, &ev);
   if (rc != 0 && op == EPOLL_CTL_ADD && errno == EEXIST) rc = ::epoll_ctl(_epollFd, EPOLL_CTL_MOD, fd, &ev);
   if (rc != 0) {
      int err = errno;
      throw SystemException(err, "AddFdCallback(" + std::to_string(fd) + ")");
   }
   // The map changes only after the kernel has accepted the descriptor, so a throw above leaves it
   // untouched.
   Registration& r = _registrations[fd];
   replaced = std::move(r.callback);
   r.generation = generation;
   r.callback = std::move(callback);
   return true;
}

void FdWatcherImpl::Remove(int fd) {
   Job removed;
   std::lock_guard<std::mutex> g(_mutex);
   auto it = _registrations.find(fd);
   if (it == _registrations.end()) return;
   removed = std::move(it->second.callback);
   _registrations.erase(it);
   ::epoll_ctl(_epollFd, EPOLL_CTL_DEL, fd, nullptr);  // fails harmlessly when fd is closed
}

void FdWatcherImpl::Stop() {
   std::unordered_map<int, Registration> dropped;
   {
      std::lock_guard<std::mutex> g(_mutex);
      if (_stopping) return;
      _stopping = true;
      // Removing every descriptor from epoll under the lock leaves the thread nothing further to
      // dispatch once _stopping is set.
      for (auto& entry : _registrations) ::epoll_ctl(_epollFd, EPOLL_CTL_DEL, entry.first, nullptr);
      dropped.swap(_registrations);
   }
   uint64_t one = 1;
   // The wake event makes Loop see _stopping, and the join then waits for the thread to end.
   if (::write(_wakeFd, &one, sizeof one) < 0) {
      // The counter cannot overflow with single increments; nothing to recover.
   }
   if (_thread.joinable()) _thread.join();
}

void FdWatcherImpl::OnEvent(uint64_t data) {
   int fd = static_cast<int>(static_cast<uint32_t>(data));
   uint32_t generation = static_cast<uint32_t>(data >> 32);
   Job callback;
   {
      std::lock_guard<std::mutex> g(_mutex);
      auto it = _registrations.find(fd);
      // A stale event of a removed or replaced registration is ignored.
      if (it == _registrations.end() || it->second.generation != generation) return;
      callback = std::move(it->second.callback);
      // The registration is erased before its callback is posted, so the callback can call Add for
      // the same descriptor and get a fresh registration.
      _registrations.erase(it);
      ::epoll_ctl(_epollFd, EPOLL_CTL_DEL, fd, nullptr);
   }
   // Posting happens outside the lock. A callback refused by a shut-down pool is logged and then
   // dropped.
   if (!_pool->Post(std::move(callback))) {
      Service::Log(PoolLogger(), Service::kLogError,
                   "The thread pool is shut down; the callback of fd %1 was dropped", fd);
   }
}

void FdWatcherImpl::Loop() {
   NameCurrentThread("kelvo-fd");
   epoll_event events[64];
   for (;;) {
      // A timeout of -1 blocks until a watched descriptor fires or the wake descriptor is written.
      int n = ::epoll_wait(_epollFd, events, 64, -1);
      if (n < 0) {
         if (errno == EINTR) continue;
         Service::Log(PoolLogger(), Service::kLogCritical, "epoll_wait failed: %1",
                      SystemException(errno, "epoll_wait").what());
         return;
      }
      for (int i = 0; i < n; ++i) {
         if (events[i].data.u64 == kWakeMarker) {
            std::lock_guard<std::mutex> g(_mutex);
            // A wake without _stopping set is ignored; once stopping, the rest of this batch is
            // not dispatched.
            if (_stopping) return;
            continue;
         }
         OnEvent(events[i].data.u64);
      }
   }
}

}  // namespace System
}  // namespace Kelvo
