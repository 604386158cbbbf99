// Accepts that fail for want of descriptors while the process keeps its
// descriptors (the sanitizer runtimes open files and pipes for their own
// checks, which a process really out of descriptors cannot): a seccomp
// filter hands every accept of the process to a thread of this object, which
// fails the first ones with EMFILE and lets the rest through. The filter
// covers the thread that installs it and the threads started after, and stays
// for the process's life: tests install it in a child process, before the
// threads that accept start.
#pragma once

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <thread>

namespace KelvoTest {

class FailingAccepts {
public:
   // Whether this host lets a process install the filter (a child tries).
   static bool Supported() {
      const pid_t pid = ::fork();
      if (pid == 0) ::_exit(InstallFilter() >= 0 ? 0 : 1);
      int status = 0;
      return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
   }

   // Fails the first failures accepts; false when the filter cannot be
   // installed.
   bool Install(int failures) {
      _failures = failures;
      _notices = InstallFilter();
      if (_notices < 0) return false;
      std::thread([this] { Answer(); }).detach();  // lives as long as the process
      return true;
   }

   // The accepts tried so far.
   int Seen() const { return _seen.load(); }

private:
   // The descriptor that receives the accepts, or -1. Makes no allocation:
   // a child forked from a process with threads may run it.
   static int InstallFilter() {
      sock_filter filter[] = {
         BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
         BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_accept4, 0, 1),
         BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
         BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_accept, 0, 1),
         BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
         BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      };
      sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
      if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
      return static_cast<int>(
         ::syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
   }

   void Answer() {
      for (;;) {
         seccomp_notif notice;
         std::memset(&notice, 0, sizeof notice);
         if (::ioctl(_notices, SECCOMP_IOCTL_NOTIF_RECV, &notice) != 0) {
            if (errno == EINTR || errno == ENOENT) continue;
            return;
         }
         seccomp_notif_resp answer;
         std::memset(&answer, 0, sizeof answer);
         answer.id = notice.id;
         if (_seen.fetch_add(1) < _failures) answer.error = -EMFILE;
         else answer.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
         ::ioctl(_notices, SECCOMP_IOCTL_NOTIF_SEND, &answer);
      }
   }

   int _failures = 0;
   int _notices = -1;
   std::atomic<int> _seen{0};
};

}  // namespace KelvoTest
