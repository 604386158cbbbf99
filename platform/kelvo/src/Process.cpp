/*
 * Process-level helpers: a panic that logs, flushes and aborts; an exit that flushes first;
 * fatal-signal handlers that print a backtrace; and loading of shared libraries.
 */
#include "Kelvo/System/Process.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Kelvo/Exception.h"
#include "Kelvo/Service/Logger.h"

namespace Kelvo {
namespace System {

// format must take the file and then the line as its two arguments, and the text is cut to 511
// characters. It is also written straight to stderr, so it shows even when console logging is off.
void Panic(const char* format, const char* file, int line) {
   char text[512];
   std::snprintf(text, sizeof text, format, file, line);
   Service::Logger::sDefaultLogger->Write(Service::kLogPanic, text);
   Service::FlushLogs();
   std::fputs(text, stderr);
   std::fflush(stderr);
   std::abort();
}

// _exit skips atexit handlers and stdio flushing, so the logs and every stdio stream are flushed
// first.
void QuickExit(int status) {
   Service::FlushLogs();
   std::fflush(nullptr);
   ::_exit(status);
}

namespace {

// After the backtrace, the default action is restored and the signal is raised again, so the
// process ends with the original signal.
void OnFatalSignal(int sig) {
   // Only async-signal-safe calls: write and backtrace_symbols_fd.
   char head[64];
   int n = std::snprintf(head, sizeof head, "Fatal signal %d, backtrace:\n", sig);
   if (n > 0) (void)!::write(STDERR_FILENO, head, static_cast<size_t>(n));
   void* frames[64];
   int count = ::backtrace(frames, 64);
   ::backtrace_symbols_fd(frames, count, STDERR_FILENO);
   ::signal(sig, SIG_DFL);
   ::raise(sig);
}

}  // namespace

void InstallErrorHandlers() {
   // Load the unwinder now: backtrace() may allocate on its first call.
   void* warm[1];
   ::backtrace(warm, 1);
   struct sigaction sa;
   std::memset(&sa, 0, sizeof sa);
   sa.sa_handler = OnFatalSignal;
   sigemptyset(&sa.sa_mask);
   sa.sa_flags = SA_RESETHAND;
   // SA_RESETHAND restores the default action once the handler starts, so a second fault inside it
   // ends the process.
   for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) ::sigaction(sig, &sa, nullptr);
   ::signal(SIGPIPE, SIG_IGN);
   // A stray hang-up must not end a daemon; servers that use it install their own handler.
   ::signal(SIGHUP, SIG_IGN);
}

void Library::Load() {
   // A library that is already loaded is kept. dlerror is cleared first so that the message read
   // on failure belongs to this dlopen, and RTLD_NODELETE keeps the library mapped even after a
   // dlclose.
   if (_handle) return;
   ::dlerror();
   _handle = ::dlopen(_path.c_str(), RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
   if (!_handle) {
      const char* err = ::dlerror();
      throw NotFoundException("Cannot load library '" + _path + "': " + (err ? err : "unknown error"));
   }
}

// Returns null when the library is not loaded or the symbol is not found.
void* Library::Lookup(const std::string& symbol) const {
   return _handle ? ::dlsym(_handle, symbol.c_str()) : nullptr;
}

}  // namespace System
}  // namespace Kelvo
