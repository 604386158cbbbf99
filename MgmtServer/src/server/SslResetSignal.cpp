/*
 * Carries SIGHUP from the signal handler to a thread-pool thread through a process-wide pipe. The
 * handler only writes one byte to the write end. A callback on the read end drains every pending
 * byte, runs the rebuild once for that batch and then registers itself again. The descriptors sit
 * in atomics so that the handler and the callbacks can read them without a lock, and -1 marks the
 * pipe as closed.
 */
#include "SslResetSignal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>

#include "Kelvo/System/SystemErrorProtector.h"
#include "Kelvo/System/ThreadPool.h"

namespace ZeltaMgmt {

namespace {

std::atomic<int> gReadFd{-1};
std::atomic<int> gWriteFd{-1};

void OnSighup(int) {
   // Restores errno when the handler returns, so the interrupted code sees its own value.
   Kelvo::System::SystemErrorProtector keepErrno;
   int fd = gWriteFd.load(std::memory_order_relaxed);
   if (fd < 0) return;
   // Non-blocking: a full pipe already holds a pending wake-up.
   while (::write(fd, "S", 1) < 0 && errno == EINTR) {
   }
}

// The rebuild is shared, so every re-registration refers to the same function.
void Arm(std::shared_ptr<std::function<void()>> rebuild) {
   int fd = gReadFd.load();
   if (fd < 0) return;
   Kelvo::System::GetThreadPool().AddFdCallback(fd, [rebuild] {
      int fd = gReadFd.load();
      if (fd < 0) return;
      char buf[16];
      for (;;) {
         ssize_t n = ::read(fd, buf, sizeof buf);
         if (n > 0) continue;
         if (n < 0 && errno == EINTR) continue;
         break;  // drained (EAGAIN) or closed
      }
      try {
         (*rebuild)();
      } catch (...) {
         // The rebuild logs its own failure; the pipe stays watched.
      }
      // Registers itself again after each run, including after a failed rebuild.
      Arm(rebuild);
   });
}

}  // namespace

bool IsSslResetPipeInstalled() { return gWriteFd.load() >= 0; }

bool CreateSslResetPipe() {
   int fds[2];
   if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
   gReadFd = fds[0];
   gWriteFd = fds[1];
   return true;
}

void WatchSslResetPipe(std::function<void()> rebuild) {
   Arm(std::make_shared<std::function<void()>>(std::move(rebuild)));
}

bool InstallSighupHandler() {
   struct sigaction action {};
   action.sa_handler = &OnSighup;
   action.sa_flags = SA_RESTART;
   sigemptyset(&action.sa_mask);
   return ::sigaction(SIGHUP, &action, nullptr) == 0;
}

void CloseSslResetPipe() {
   // Both descriptors are marked closed before they are closed, so the handler and the callback
   // stop using them; the callback is removed before its descriptor closes.
   int r = gReadFd.exchange(-1);
   int w = gWriteFd.exchange(-1);
   if (r >= 0) {
      Kelvo::System::GetThreadPool().RemoveFdCallback(r);
      ::close(r);
   }
   if (w >= 0) ::close(w);
}

}  // namespace ZeltaMgmt
