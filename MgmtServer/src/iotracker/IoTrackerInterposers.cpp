// The I/O tracker's definitions of the C library's file functions
// (ZeltaMgmt/IoTracker.h). Linked into the program only: as the main
// executable's exported symbols they take every library's calls.
//
// Built without large-file renaming and fortification, which would turn the
// definitions below into definitions of other names. On x86-64 each 64-bit
// form is the same function as its plain form, so both names pass the call
// on to the 64-bit definition.
#undef _FILE_OFFSET_BITS
#undef _FORTIFY_SOURCE

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <type_traits>

#include "IoTrackerState.h"

// The plain stat functions hand their struct stat buffers to the 64-bit definitions through
// AsStat64, which depends on the two layouts being the same.
static_assert(sizeof(struct stat) == sizeof(struct stat64), "stat and stat64 must be one layout");
static_assert(sizeof(off_t) == sizeof(off64_t), "64-bit file offsets expected");

// Names the C library exports that its headers no longer declare (the old
// stat entry points) or declare only for fortified callers.
extern "C" {
// These declarations give the definitions below C prototypes to match.
int __xstat(int version, const char* path, struct stat* buf);
int __xstat64(int version, const char* path, struct stat64* buf);
int __lxstat(int version, const char* path, struct stat* buf);
int __lxstat64(int version, const char* path, struct stat64* buf);
int __open_2(const char* path, int flags);
int __open64_2(const char* path, int flags);
int __openat_2(int dirfd, const char* path, int flags);
int __openat64_2(int dirfd, const char* path, int flags);
char* __realpath_chk(const char* path, char* resolved, size_t resolvedLength);
}

namespace {

using IoTracker::Detail::gThresholdUs;

// The next definition of one function (the C library's), looked up by name
// on first use. Concurrent first uses look up and store the same pointer.
template <class Fn>
class Next {
public:
   // The constexpr constructor lets the global Next objects be constant-initialised, so they work
   // even when called before dynamic initialisation runs.
   explicit constexpr Next(const char* name) : _name(name) {}
   const char* GetName() const { return _name; }
   Fn Get() {
      Fn fn = _fn.load(std::memory_order_acquire);
      // Until a lookup succeeds the stored pointer stays null, so every call tries dlsym again.
      return __builtin_expect(fn != nullptr, 1) ? fn : Resolve();
   }

private:
   Fn Resolve() {
      // RTLD_NEXT skips this executable's definitions, so the call reaches the next definition of
      // the name instead of coming back here.
      Fn fn = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, _name));
      _fn.store(fn, std::memory_order_release);
      return fn;
   }

   const char* const _name;
   std::atomic<Fn> _fn{nullptr};
};

// Set while this thread reports a call: the logger and the backtrace may
// call these functions again, and those calls pass straight through.
thread_local bool tReporting = false;

// Matches the C library's error results: null for pointer returns, -1 otherwise.
template <class R>
R Failure() {
   if constexpr (std::is_pointer_v<R>) return nullptr;
   else return -1;
}

// What a report names as the call's subject.
struct PathText {
   const char* path;
   // A null path is reported as "(null)" rather than passed on to the logger.
   const char* operator()(char (&)[24]) const { return path ? path : "(null)"; }
};
struct FdText {
   int fd;
   // 24 bytes fit the longest text, "fd -2147483648" (14 characters plus NUL).
   const char* operator()(char (&buffer)[24]) const {
      snprintf(buffer, sizeof buffer, "fd %d", fd);
      return buffer;
   }
};

template <class Fn, class Subject, class... A>
auto Track(Next<Fn>& next, Subject subject, A... args) {
   using R = decltype(next.Get()(args...));
   Fn fn = next.Get();
   // With no next definition to call, the result is a failure with errno set to ENOSYS.
   if (__builtin_expect(fn == nullptr, 0)) {
      errno = ENOSYS;
      return Failure<R>();
   }
   // A negative threshold turns timing off, and calls made while this thread is already reporting
   // also pass straight through.
   if (gThresholdUs.load(std::memory_order_relaxed) < 0 || tReporting) return fn(args...);
   const int64_t start = IoTracker::Detail::Now();
   R result = fn(args...);
   // errno is saved straight after the real call and restored before returning, so the clock reads
   // and Report cannot change what the caller sees.
   const int savedErrno = errno;
   const int64_t elapsed = IoTracker::Detail::Now() - start;
   const int64_t threshold = gThresholdUs.load(std::memory_order_relaxed);
   // elapsed is compared with the threshold in microseconds; a threshold of 0 reports every call.
   if (__builtin_expect(threshold >= 0 && elapsed >= threshold, 0)) {
      tReporting = true;
      char buffer[24];
      IoTracker::Detail::Report(next.GetName(), subject(buffer), elapsed);
      tReporting = false;
   }
   errno = savedErrno;
   return result;
}

// O_TMPFILE counts only when all of __O_TMPFILE's bits are set.
bool NeedsMode(int flags) { return (flags & O_CREAT) != 0 || (flags & __O_TMPFILE) == __O_TMPFILE; }

using OpenFn = int (*)(const char*, int, ...);
using OpenAtFn = int (*)(int, const char*, int, ...);
using CreatFn = int (*)(const char*, mode_t);
using Open2Fn = int (*)(const char*, int);
using OpenAt2Fn = int (*)(int, const char*, int);
using FopenFn = FILE* (*)(const char*, const char*);
using RealpathFn = char* (*)(const char*, char*);
using RealpathChkFn = char* (*)(const char*, char*, size_t);
using PathFn = int (*)(const char*);
using PathAtFn = int (*)(int, const char*, int);
using AccessFn = int (*)(const char*, int);
using AccessAtFn = int (*)(int, const char*, int, int);
using StatFn = int (*)(const char*, struct stat64*);
using FstatFn = int (*)(int, struct stat64*);
using StatAtFn = int (*)(int, const char*, struct stat64*, int);
using XstatFn = int (*)(int, const char*, struct stat*);
using Xstat64Fn = int (*)(int, const char*, struct stat64*);

// Each plain name and its 64-bit form share one Next, so both go to the 64-bit definition.
Next<OpenFn> gOpen64("open64");
Next<OpenAtFn> gOpenAt64("openat64");
// The checked open forms (__open_2 and __openat_2, plain and 64-bit) go to the 64-bit checked
// definitions.
Next<Open2Fn> gOpen64Checked("__open64_2");
Next<OpenAt2Fn> gOpenAt64Checked("__openat64_2");
Next<CreatFn> gCreat64("creat64");
Next<FopenFn> gFopen64("fopen64");
Next<RealpathFn> gRealpath("realpath");
Next<RealpathChkFn> gRealpathChecked("__realpath_chk");
Next<PathFn> gUnlink("unlink");
Next<PathAtFn> gUnlinkAt("unlinkat");
Next<AccessFn> gAccess("access");
Next<AccessAtFn> gFaccessAt("faccessat");
Next<StatFn> gStat64("stat64");
Next<StatFn> gLstat64("lstat64");
Next<FstatFn> gFstat64("fstat64");
Next<StatAtFn> gFstatAt64("fstatat64");
// The old stat entry points take a version argument and are looked up under their own names.
Next<XstatFn> gXstat("__xstat");
Next<Xstat64Fn> gXstat64("__xstat64");
Next<XstatFn> gLxstat("__lxstat");
Next<Xstat64Fn> gLxstat64("__lxstat64");

// Looks every next definition up before the program's threads start; a
// call made earlier (another library's initialisation) looks its own up.
__attribute__((constructor(101))) void ResolveNextDefinitions() {
   // Comma expressions make all the lookups in a single statement per line.
   gOpen64.Get(), gOpenAt64.Get(), gOpen64Checked.Get(), gOpenAt64Checked.Get(), gCreat64.Get();
   gFopen64.Get(), gRealpath.Get(), gRealpathChecked.Get(), gUnlink.Get(), gUnlinkAt.Get();
   gAccess.Get(), gFaccessAt.Get(), gStat64.Get(), gLstat64.Get(), gFstat64.Get(), gFstatAt64.Get();
   gXstat.Get(), gXstat64.Get(), gLxstat.Get(), gLxstat64.Get();
}

// The mode argument exists only when the flags ask for one.
#define ZELTA_READ_MODE(flags, mode)        \
   mode_t mode = 0;                         \
   if (NeedsMode(flags)) {                  \
      va_list arguments;                    \
      va_start(arguments, flags);           \
      mode = va_arg(arguments, mode_t);     \
      va_end(arguments);                    \
   }

// mode is always forwarded, and is 0 when the flags ask for none; open ignores it in that case.
int OpenTracked(const char* path, int flags, mode_t mode) { return Track(gOpen64, PathText{path}, path, flags, mode); }
int OpenAtTracked(int dirfd, const char* path, int flags, mode_t mode) {
   return Track(gOpenAt64, PathText{path}, dirfd, path, flags, mode);
}
struct stat64* AsStat64(struct stat* buf) { return reinterpret_cast<struct stat64*>(buf); }

}  // namespace

// Default visibility keeps these symbols exported even when the build hides symbols by default.
#define ZELTA_EXPORT extern "C" __attribute__((visibility("default")))

ZELTA_EXPORT int open(const char* path, int flags, ...) {
   ZELTA_READ_MODE(flags, mode)
   return OpenTracked(path, flags, mode);
}
ZELTA_EXPORT int open64(const char* path, int flags, ...) {
   ZELTA_READ_MODE(flags, mode)
   return OpenTracked(path, flags, mode);
}
ZELTA_EXPORT int openat(int dirfd, const char* path, int flags, ...) {
   ZELTA_READ_MODE(flags, mode)
   return OpenAtTracked(dirfd, path, flags, mode);
}
ZELTA_EXPORT int openat64(int dirfd, const char* path, int flags, ...) {
   ZELTA_READ_MODE(flags, mode)
   return OpenAtTracked(dirfd, path, flags, mode);
}
ZELTA_EXPORT int __open_2(const char* path, int flags) { return Track(gOpen64Checked, PathText{path}, path, flags); }
ZELTA_EXPORT int __open64_2(const char* path, int flags) {
   return Track(gOpen64Checked, PathText{path}, path, flags);
}
ZELTA_EXPORT int __openat_2(int dirfd, const char* path, int flags) {
   return Track(gOpenAt64Checked, PathText{path}, dirfd, path, flags);
}
ZELTA_EXPORT int __openat64_2(int dirfd, const char* path, int flags) {
   return Track(gOpenAt64Checked, PathText{path}, dirfd, path, flags);
}
// creat and creat64 both go to creat64.
ZELTA_EXPORT int creat(const char* path, mode_t mode) { return Track(gCreat64, PathText{path}, path, mode); }
ZELTA_EXPORT int creat64(const char* path, mode_t mode) { return Track(gCreat64, PathText{path}, path, mode); }
// fopen and fopen64 both go to fopen64.
ZELTA_EXPORT FILE* fopen(const char* path, const char* mode) { return Track(gFopen64, PathText{path}, path, mode); }
ZELTA_EXPORT FILE* fopen64(const char* path, const char* mode) {
   return Track(gFopen64, PathText{path}, path, mode);
}
ZELTA_EXPORT char* realpath(const char* path, char* resolved) noexcept {
   return Track(gRealpath, PathText{path}, path, resolved);
}
ZELTA_EXPORT char* __realpath_chk(const char* path, char* resolved, size_t resolvedLength) {
   return Track(gRealpathChecked, PathText{path}, path, resolved, resolvedLength);
}
ZELTA_EXPORT int unlink(const char* path) noexcept { return Track(gUnlink, PathText{path}, path); }
ZELTA_EXPORT int unlinkat(int dirfd, const char* path, int flags) noexcept {
   return Track(gUnlinkAt, PathText{path}, dirfd, path, flags);
}
ZELTA_EXPORT int access(const char* path, int mode) noexcept { return Track(gAccess, PathText{path}, path, mode); }
ZELTA_EXPORT int faccessat(int dirfd, const char* path, int mode, int flags) noexcept {
   return Track(gFaccessAt, PathText{path}, dirfd, path, mode, flags);
}
// stat goes to stat64 with its buffer cast, which the static_asserts make possible.
ZELTA_EXPORT int stat(const char* path, struct stat* buf) noexcept {
   return Track(gStat64, PathText{path}, path, AsStat64(buf));
}
ZELTA_EXPORT int stat64(const char* path, struct stat64* buf) noexcept {
   return Track(gStat64, PathText{path}, path, buf);
}
ZELTA_EXPORT int lstat(const char* path, struct stat* buf) noexcept {
   return Track(gLstat64, PathText{path}, path, AsStat64(buf));
}
ZELTA_EXPORT int lstat64(const char* path, struct stat64* buf) noexcept {
   return Track(gLstat64, PathText{path}, path, buf);
}
// fstat names its subject as text such as "fd 3", since there is no path.
ZELTA_EXPORT int fstat(int fd, struct stat* buf) noexcept { return Track(gFstat64, FdText{fd}, fd, AsStat64(buf)); }
ZELTA_EXPORT int fstat64(int fd, struct stat64* buf) noexcept { return Track(gFstat64, FdText{fd}, fd, buf); }
ZELTA_EXPORT int fstatat(int dirfd, const char* path, struct stat* buf, int flags) noexcept {
   return Track(gFstatAt64, PathText{path}, dirfd, path, AsStat64(buf), flags);
}
ZELTA_EXPORT int fstatat64(int dirfd, const char* path, struct stat64* buf, int flags) noexcept {
   return Track(gFstatAt64, PathText{path}, dirfd, path, buf, flags);
}
// __xstat keeps its own next definition, because it also carries the version argument.
ZELTA_EXPORT int __xstat(int version, const char* path, struct stat* buf) {
   return Track(gXstat, PathText{path}, version, path, buf);
}
ZELTA_EXPORT int __xstat64(int version, const char* path, struct stat64* buf) {
   return Track(gXstat64, PathText{path}, version, path, buf);
}
ZELTA_EXPORT int __lxstat(int version, const char* path, struct stat* buf) {
   return Track(gLxstat, PathText{path}, version, path, buf);
}
ZELTA_EXPORT int __lxstat64(int version, const char* path, struct stat64* buf) {
   return Track(gLxstat64, PathText{path}, version, path, buf);
}
